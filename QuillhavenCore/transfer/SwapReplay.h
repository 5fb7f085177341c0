#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qvrn {

class DockerCLI;

// The triggers, views, routines and events of a dump imported into a scratch database, made
// again in the site's database once the tables are swapped in (none of them can change
// database with a table). Each is made by root, as the site's own account (a function needs
// root where the server logs binary), from the server's own statement of it (SHOW CREATE),
// so that it equals the scratch database's but for its definer, under the sql_mode, time
// zone, character set and collation it was made under there. The statements wait in a file
// in the site folder from before the swap until they have run, so that the next operation
// finishes a run killed in between. Reading them costs two client runs and making them one,
// however many there are, and one more for each that the server refuses: a refused object
// is left out and named with the server's words, and the others are made all the same.
class SwapReplay {
public:
    // One statement a line: the object's kind, its name and the statements that make it, in
    // hex, apart by spaces; a line that begins with "#" holds, in hex after it, the one that
    // gives the site's database its own collation back.
    static constexpr std::string_view fileName = "qvrn-database-replay";

    // Where the objects are read and made, and as whom.
    struct Scope {
        std::string site;  // the site's database, where they are made
        std::string fresh;  // the scratch database they are read from
        std::string importUser;  // who made them there, whom SHOW CREATE names as their definer
        std::string account;  // their definer in the site's database, as DEFINER names it
        std::string collation;  // the site database's own collation
    };

    struct Creation {
        std::string kind;  // as SQL names it: "TRIGGER", "VIEW", "PROCEDURE", "FUNCTION", "EVENT"
        std::string name;
        std::string sql;
    };

    // What the scratch database holds, in the order it is to be made: triggers in the order
    // they run, views, then routines and events in the order they were made.
    struct Objects {
        std::vector<Creation> creations;
        std::string resetCollation;
    };

    // An object the server would not make, and what it said.
    struct Refusal {
        std::string object;  // "the view v"
        std::string reason;  // "ERROR 1146 (42S02): Table 'wordpress.t' doesn't exist"
    };

    struct Outcome {
        std::size_t created = 0;
        std::vector<Refusal> refused;
    };

    SwapReplay(DockerCLI& docker, std::string sitePath, std::string project);

    // Reads every object of the scratch database, and takes its triggers off its tables,
    // which cannot change database with them. Throws DockerError: commandFailed, naming the
    // object, for one the server describes in a way this does not read.
    Objects collect(const Scope& scope) const;
    // Throws std::system_error.
    void save(const Objects& objects) const;
    bool pending() const;
    void discard() const;
    // Makes what the file holds in the site's database and removes the file. A view that
    // reads another is tried again once others are made. `progressed` is called after each
    // client run that made some. Throws DockerError when a client did not run (the file
    // stays, for the next operation), std::system_error when the file cannot be read.
    Outcome run(const std::function<void()>& progressed = {}) const;

    // "2 of the dump's triggers, views, routines and events: the view v (ERROR ...); ...".
    static std::string describe(const std::vector<Refusal>& refused);

private:
    struct Batch;

    std::string fetch(const std::vector<std::vector<std::string>>& listed, const Scope& scope,
                      const std::string& token) const;
    Batch runBatch(const std::vector<Creation>& creations, const std::vector<std::size_t>& indices, std::size_t from,
                   const std::string& reset) const;
    std::filesystem::path file() const;

    DockerCLI& docker_;
    std::string sitePath_;
    std::string project_;
};

}  // namespace qvrn
