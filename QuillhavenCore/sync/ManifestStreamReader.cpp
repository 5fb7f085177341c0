#include "sync/ManifestStreamReader.h"

#include "platform/StrictJson.h"
#include "sync/WireFields.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qvrn {

namespace {

using nlohmann::json;

constexpr const char* kRecord = "ManifestResponse";

// Builds one JSON value from parse events, as the document parser would.
class ValueBuilder {
public:
    bool active() const { return !stack_.empty() || done_; }
    bool done() const { return done_; }

    json take() {
        done_ = false;
        return std::move(root_);
    }

    void scalar(json value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            done_ = true;
            return;
        }
        json& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
        } else {
            parent[key_] = std::move(value);
        }
    }

    void open(json empty) {
        if (stack_.empty()) {
            root_ = std::move(empty);
            stack_.push_back(&root_);
            return;
        }
        json& parent = *stack_.back();
        json* child = nullptr;
        if (parent.is_array()) {
            parent.push_back(std::move(empty));
            child = &parent.back();
        } else {
            child = &(parent[key_] = std::move(empty));
        }
        stack_.push_back(child);
    }

    void key(std::string key) { key_ = std::move(key); }

    void close() {
        stack_.pop_back();
        if (stack_.empty()) done_ = true;
    }

private:
    json root_;
    std::vector<json*> stack_;
    std::string key_;
    bool done_ = false;
};

// Where the reader is in the answer: {"files":[{...},...],"total_size":N,"count":N,...}.
class ManifestSax {
public:
    ManifestResponse finish() {
        if (!filesSeen_) {
            // Gives the same message as a document without "files".
            StrictJson(others_, kRecord).requiredArray("files");
        }
        if (filesError_) throw JsonDecodeError(*filesError_);
        const StrictJson reader(others_, kRecord);
        response_.total_size = requiredSize(reader, "total_size");
        response_.count = requiredSize(reader, "count");
        return std::move(response_);
    }

    bool null() { return value(json(nullptr)); }
    bool boolean(bool v) { return value(json(v)); }
    bool number_integer(json::number_integer_t v) { return value(json(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return value(json(v)); }
    bool number_float(json::number_float_t v, const std::string&) { return value(json(v)); }
    bool string(std::string& v) { return value(json(std::move(v))); }
    bool binary(json::binary_t&) { return value(json()); }

    bool start_object(std::size_t) {
        if (state_ == State::top) {
            state_ = State::members;
            return true;
        }
        return open(json::object());
    }

    bool key(std::string& key) {
        if (builder_.active()) {
            builder_.key(std::move(key));
            return true;
        }
        currentKey_ = std::move(key);
        return true;
    }

    bool end_object() {
        if (builder_.active()) return close();
        state_ = State::ended;
        return true;
    }

    bool start_array(std::size_t) {
        if (state_ == State::top) fail(std::string(kRecord) + ": expected an object");
        if (state_ == State::members && !builder_.active() && currentKey_ == "files") {
            // A repeated key counts once, with its last value, as in the document form.
            response_.files.clear();
            filesError_.reset();
            filesSeen_ = true;
            state_ = State::files;
            return true;
        }
        return open(json::array());
    }

    bool end_array() {
        if (state_ == State::files && !builder_.active()) {
            state_ = State::members;
            return true;
        }
        return close();
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        fail(std::string(kRecord) + ": not valid JSON (" + error.what() + ")");
    }

private:
    enum class State { top, members, files, ended };

    [[noreturn]] static void fail(const std::string& message) { throw JsonDecodeError(message); }

    bool value(json scalar) {
        if (state_ == State::top) fail(std::string(kRecord) + ": expected an object");
        builder_.scalar(std::move(scalar));
        return complete();
    }

    bool open(json empty) {
        builder_.open(std::move(empty));
        return true;
    }

    bool close() {
        builder_.close();
        return complete();
    }

    // A whole value has been read: a file entry, or a member of the answer.
    bool complete() {
        if (!builder_.done()) return true;
        json finished = builder_.take();
        // A fault in "files" is kept until the end: a later "files" replaces it, as it
        // replaces the value in the document form.
        if (state_ == State::files) {
            if (filesError_) return true;
            const std::string record = std::string(kRecord) + ".files[" + std::to_string(response_.files.size()) + "]";
            try {
                response_.files.push_back(ManifestFile::fromJson(finished, record));
            } catch (const JsonDecodeError& error) {
                filesError_ = error.what();
            }
            return true;
        }
        if (currentKey_ == "files") {
            // Not an array (an array goes the streaming way): the usual message.
            filesSeen_ = true;
            response_.files.clear();
            json holder = json::object();
            holder["files"] = std::move(finished);
            try {
                StrictJson(holder, kRecord).requiredArray("files");
            } catch (const JsonDecodeError& error) {
                filesError_ = error.what();
            }
            return true;
        }
        if (currentKey_ == "total_size" || currentKey_ == "count") others_[currentKey_] = std::move(finished);
        return true;
    }

    State state_ = State::top;
    ValueBuilder builder_;
    std::string currentKey_;
    ManifestResponse response_;
    json others_ = json::object();
    bool filesSeen_ = false;
    std::optional<std::string> filesError_;
};

}  // namespace

ManifestResponse ManifestStreamReader::read(const std::filesystem::path& file) {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> input(std::fopen(file.c_str(), "rbe"), &std::fclose);
    if (!input) throw JsonDecodeError(std::string(kRecord) + ": cannot read the answer");
    ManifestSax sax;
    json::sax_parse(input.get(), &sax);
    return sax.finish();
}

}  // namespace qvrn
