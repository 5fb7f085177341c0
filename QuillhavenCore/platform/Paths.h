#pragma once

#include <filesystem>

namespace qvrn {

// Where Quillhaven keeps its files. Made once from the environment by the application,
// or with explicit folders by tests.
class Paths {
public:
    Paths(std::filesystem::path home, std::filesystem::path dataFolder);

    // $HOME (or the password database) and $XDG_DATA_HOME/Quillhaven
    // (default ~/.local/share/Quillhaven).
    static Paths fromEnvironment();

    // The process-wide paths: fromEnvironment() until setCurrent() replaces them.
    static Paths current();
    static void setCurrent(Paths paths);

    const std::filesystem::path& home() const { return home_; }
    const std::filesystem::path& dataFolder() const { return dataFolder_; }
    std::filesystem::path sitesRoot() const { return home_ / "Quillhaven" / "sites"; }

private:
    std::filesystem::path home_;
    std::filesystem::path dataFolder_;
};

}  // namespace qvrn
