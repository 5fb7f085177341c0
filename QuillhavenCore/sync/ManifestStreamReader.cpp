#include "sync/ManifestStreamReader.h"

#include "platform/StrictJson.h"
#include "sync/WireFields.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace qvrn {

namespace {

using nlohmann::json;

constexpr const char* kRecord = "ManifestResponse";

constexpr std::size_t kMaxValueBytes = std::size_t{1} << 20;
// What a stored scalar or container costs beside its text, roughly: enough that a value
// of many tiny members meets the cap long before it takes much memory.
constexpr std::size_t kNodeBytes = 16;

[[noreturn]] void fail(const std::string& message) { throw JsonDecodeError(message); }

// Builds one JSON value from parse events, as the document parser would. A value that
// is kept (a file entry, a count) is at most kMaxValueBytes; everything else is dropped
// as it is read.
class ValueBuilder {
public:
    bool active() const { return !stack_.empty() || done_; }
    bool done() const { return done_; }

    json take() {
        done_ = false;
        bytes_ = 0;
        return std::move(root_);
    }

    void count(std::size_t textBytes) {
        if (textBytes > kMaxValueBytes) {
            fail(std::string(kRecord) + ": a string longer than " + std::to_string(kMaxValueBytes) + " bytes");
        }
        bytes_ += kNodeBytes + textBytes;
        if (bytes_ > kMaxValueBytes) {
            fail(std::string(kRecord) + ": a value larger than " + std::to_string(kMaxValueBytes) + " bytes");
        }
    }

    void scalar(json value) {
        count(value.is_string() ? value.get_ref<const std::string&>().size() : 0);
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
        count(0);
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

    void key(std::string key) {
        count(key.size());
        key_ = std::move(key);
    }

    void close() {
        stack_.pop_back();
        if (stack_.empty()) done_ = true;
    }

private:
    json root_;
    std::vector<json*> stack_;
    std::string key_;
    bool done_ = false;
    std::size_t bytes_ = 0;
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
        enter();
        if (state_ == State::top) {
            state_ = State::members;
            return true;
        }
        return open(json::object());
    }

    bool key(std::string& key) {
        if (skipped_ > 0) return true;
        if (builder_.active()) {
            builder_.key(std::move(key));
            return true;
        }
        currentKey_ = std::move(key);
        return true;
    }

    bool end_object() {
        --depth_;
        if (skipped_ > 0) {
            --skipped_;
            return true;
        }
        if (builder_.active()) return close();
        state_ = State::ended;
        return true;
    }

    bool start_array(std::size_t) {
        if (state_ == State::top) fail(std::string(kRecord) + ": expected an object");
        enter();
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
        --depth_;
        if (skipped_ > 0) {
            --skipped_;
            return true;
        }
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

    void enter() {
        if (++depth_ > maxJsonDepth) fail(jsonTooDeepMessage(kRecord));
    }

    // Inside a member of the answer that nothing reads, or at the start of one: it is
    // checked for syntax and depth but never held.
    bool dropping() const {
        if (skipped_ > 0) return true;
        return state_ == State::members && !builder_.active() && currentKey_ != "files" &&
               currentKey_ != "total_size" && currentKey_ != "count";
    }

    bool value(json scalar) {
        if (state_ == State::top) fail(std::string(kRecord) + ": expected an object");
        if (dropping()) return true;
        builder_.scalar(std::move(scalar));
        return complete();
    }

    bool open(json empty) {
        if (dropping()) {
            ++skipped_;
            return true;
        }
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
    int depth_ = 0;
    std::size_t skipped_ = 0;  // containers open inside a dropped member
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
    // The answer is a file of ours: failing to open it is this machine's fault, not the remote's.
    if (!input) throw std::system_error(errno, std::generic_category(), "Could not read the downloaded manifest");
    ManifestSax sax;
    json::sax_parse(input.get(), &sax);
    return sax.finish();
}

}  // namespace qvrn
