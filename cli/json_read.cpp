/*
 * Parses JSON while a callback follows the parser's position, so that deep nesting and repeated
 * keys are refused during the parse with the path where they occur. The callback keeps a stack of
 * frames, one per open container, and pathOf turns that stack into text. A refusal leaves the
 * parser as an exception that parseJson turns into nullopt and a message. readJsonFile reads the
 * whole file first and rethrows that message as a UsageError naming the file.
 */
#include "json_read.h"

#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "errors.h"
#include "progress.h"

namespace corvane::cli {

using nlohmann::json;

namespace {

// Where the parser is: one frame per open object or array.
struct Frame {
    bool isArray = false;
    size_t index = 0;        // arrays: the element being read
    std::string key;         // objects: the member being read
    std::set<std::string> keys;
};

// Thrown from the parser callback to abandon the parse at once; parseJson catches it, so it does
// not leave this file.
struct Refused {
    std::string problem;
};

// The path of the value being read; of the innermost container alone
// without `intoLast`.
std::string pathOf(const std::vector<Frame>& frames, bool intoLast = true) {
    // For {"sweeps":[{"seed":1,"seed":2}]} the frames at the second seed are key sweeps, index 0
    // and key seed. That reads "sweeps[0].seed", or "sweeps[0]" without `intoLast`.
    std::string p;
    for (size_t i = 0; i < frames.size(); ++i) {
        const Frame& f = frames[i];
        if (!intoLast && i + 1 == frames.size()) break;
        if (f.isArray) {
            // An object whose first key has not been read adds nothing. An empty key is told apart
            // from that by `keys`, which is no longer empty then.
            p += "[" + std::to_string(f.index) + "]";
        } else if (!f.key.empty() || !f.keys.empty()) {
            p += (p.empty() ? "" : ".") + excerpt(f.key);
        }
    }
    return p.empty() ? "the top level" : p;
}

// A finished element of an array moves it on to the next.
void elementDone(std::vector<Frame>& frames) {
    // Objects need no such step, since their next key event replaces `key`.
    if (!frames.empty() && frames.back().isArray) ++frames.back().index;
}

}  // namespace

std::optional<json> parseJson(std::string_view text, std::string* problem) {
    std::vector<Frame> frames;
    const json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
            case json::parse_event_t::array_start:
                // Tested before the push: 64 open containers are allowed and the start of the 65th
                // is refused.
                if (frames.size() >= kMaxJsonDepth)
                    throw Refused{"nested deeper than " + std::to_string(kMaxJsonDepth) + " levels at " +
                                  pathOf(frames)};
                frames.push_back({event == json::parse_event_t::array_start, 0, {}, {}});
                break;
            case json::parse_event_t::key: {
                Frame& f = frames.back();
                f.key = parsed.get<std::string>();
                // insert reports false for a key this object already had. The set belongs to the
                // frame, so the same key in sibling or nested objects is fine.
                if (!f.keys.insert(f.key).second)
                    throw Refused{"the key '" + excerpt(f.key) + "' is given twice at " + pathOf(frames, false)};
                break;
            }
            case json::parse_event_t::object_end:
            case json::parse_event_t::array_end:
                // Pop first: the finished container is an element of its parent, so the parent's
                // index must advance, not that of the container just closed.
                if (!frames.empty()) frames.pop_back();
                elementDone(frames);
                break;
            case json::parse_event_t::value:
                elementDone(frames);
                break;
        }
        // Returning false would make the parser drop the value from the result.
        return true;
    };
    try {
        // The final false makes malformed text come back as a discarded value instead of a parse
        // exception. It does not affect Refused, which passes through the parser to the catch
        // below.
        json j = json::parse(text.begin(), text.end(), watch, false);
        if (j.is_discarded()) {
            if (problem) *problem = "not valid JSON";
            return std::nullopt;
        }
        return j;
    } catch (const Refused& r) {
        if (problem) *problem = r.problem;
        return std::nullopt;
    }
}

json readJsonFile(const std::string& path, const std::string& what) {
    // O_NONBLOCK keeps the open of a FIFO without writer from hanging; the
    // reads then wait as usual, and Ctrl-C ends them (see progress.h).
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw UsageError(path, "cannot read the " + what + ": " + std::strerror(errno));
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::string text;
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first because close may overwrite errno.
            const int e = errno;
            ::close(fd);
            throw UsageError(path, "cannot read the " + what + ": " + std::strerror(e));
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    std::string problem;
    std::optional<json> j = parseJson(text, &problem);
    if (!j) throw UsageError(path, problem);
    return std::move(*j);
}

// By default dump throws on invalid UTF-8; with `replace` a bad string can still be quoted in an
// error message.
std::string jsonExcerpt(const json& v) { return excerpt(v.dump(-1, ' ', false, json::error_handler_t::replace)); }

}  // namespace corvane::cli
