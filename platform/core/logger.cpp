/*
 * Turns each log call into a record and hands it to one process-wide sink. Logger's templates in
 * the header render their arguments to strings, formatLogMessage merges those into the format, and
 * emit passes the record to whatever logSink() returns. The sink slot is filled on first use and
 * can be replaced through setLogSink while other threads log. Its mutex is released before the
 * record is written, so a slow write does not block a replacement, and the stderr and capture
 * sinks guard their own state with a mutex of their own.
 */
#include "platform/core/logger.hpp"

#include <sys/stat.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>

namespace platform {

namespace {

int journalPriority(LogLevel level) {
    switch (level) {
        case LogLevel::debug: return 7;   // LOG_DEBUG
        case LogLevel::info: return 6;    // LOG_INFO
        case LogLevel::notice: return 5;  // LOG_NOTICE
        case LogLevel::error: return 3;   // LOG_ERR
        case LogLevel::fault: return 2;   // LOG_CRIT
    }
    // Reached only for a value outside the enumerators, such as a cast integer; it counts as a
    // notice, and levelName falls back the same way.
    return 5;
}

const char* levelName(LogLevel level) {
    switch (level) {
        case LogLevel::debug: return "debug";
        case LogLevel::info: return "info";
        case LogLevel::notice: return "notice";
        case LogLevel::error: return "error";
        case LogLevel::fault: return "fault";
    }
    return "notice";
}

class JournalLogSink : public LogSink {
public:
    void write(const LogRecord& r) override {
        // Each field is a printf-style format followed by its values, and nullptr ends the list.
        // The message goes in through "%s", so a percent sign inside it is not read as a
        // conversion.
        sd_journal_send("MESSAGE=%s", r.message.c_str(), "PRIORITY=%i", journalPriority(r.level),
                        "SYSLOG_IDENTIFIER=quillmere", "QUILLMERE_SUBSYSTEM=%s", r.subsystem.c_str(),
                        "QUILLMERE_CATEGORY=%s", r.category.c_str(), nullptr);
    }
};

class StderrLogSink : public LogSink {
public:
    // Debug records are for someone looking into a problem, not for a terminal where the program runs:
    // they are written only when QUILLMERE_DEBUG is set (the journal keeps them and filters itself).
    StderrLogSink() : debug_(::getenv("QUILLMERE_DEBUG") != nullptr) {}

    void write(const LogRecord& r) override {
        if (r.level == LogLevel::debug && !debug_) return;
        // Subsystem "app", category "net", level error and message "x" give "quillmere[123]
        // app:net error: x" in process 123.
        std::string line = "quillmere[" + std::to_string(::getpid()) + "] " + r.subsystem + ":" + r.category + " " +
                           levelName(r.level) + ": " + r.message + "\n";
        // One write per record, so that lines of several threads do not interleave.
        std::lock_guard lock(mutex_);
        const char* p = line.data();
        std::size_t left = line.size();
        // write() may take only part of the line, so p and left advance by what was accepted. An
        // interrupted call is repeated; on other errors the rest of the line is dropped, as there
        // is nowhere left to report it.
        while (left > 0) {
            const ssize_t n = ::write(STDERR_FILENO, p, left);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                break;
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }

private:
    // Read once in the constructor: setting the variable later does not change an existing sink.
    const bool debug_;
    std::mutex mutex_;
};

// Function-local statics are built on first use, so logging from another file's static initialiser
// already finds the mutex and the slot.
std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}

// Hold sinkMutex() while using the returned reference. An empty pointer means that no sink has
// been chosen yet.
std::shared_ptr<LogSink>& sinkSlot() {
    static std::shared_ptr<LogSink> sink;
    return sink;
}

// The letter only ends a placeholder and does no formatting: arguments arrive as text, so "%x"
// with 255 prints "255".
bool isConversion(char c) {
    switch (c) {
        case 's': case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': case 'f': case 'F': case 'e':
        case 'E': case 'g': case 'G': case 'c': case 'p': case '@': return true;
        default: return false;
    }
}

}  // namespace

std::shared_ptr<LogSink> makeStderrLogSink() { return std::make_shared<StderrLogSink>(); }
std::shared_ptr<LogSink> makeJournalLogSink() { return std::make_shared<JournalLogSink>(); }

std::shared_ptr<LogSink> makeDefaultLogSink() {
    struct stat st;
    if (::stat("/run/systemd/journal/socket", &st) == 0 && S_ISSOCK(st.st_mode)) return makeJournalLogSink();
    return makeStderrLogSink();
}

void CaptureLogSink::write(const LogRecord& record) {
    std::lock_guard lock(mutex_);
    records_.push_back(record);
}

// Returns a copy, so the caller can go through it while other threads keep writing.
std::vector<LogRecord> CaptureLogSink::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

bool CaptureLogSink::contains(std::string_view messagePart) const {
    std::lock_guard lock(mutex_);
    for (const auto& r : records_) {
        if (r.message.find(messagePart) != std::string::npos) return true;
    }
    return false;
}

void CaptureLogSink::clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
}

// The result is null when no sink was set or needed before. Passing null empties the slot, and the
// next logSink() call then creates the default again.
std::shared_ptr<LogSink> setLogSink(std::shared_ptr<LogSink> sink) {
    std::lock_guard lock(sinkMutex());
    auto previous = std::move(sinkSlot());
    sinkSlot() = std::move(sink);
    return previous;
}

// The caller gets its own shared pointer, which keeps the sink alive through a write even if
// setLogSink replaces it meanwhile.
std::shared_ptr<LogSink> logSink() {
    std::lock_guard lock(sinkMutex());
    if (!sinkSlot()) sinkSlot() = makeDefaultLogSink();
    return sinkSlot();
}

// Placeholders: "%%", and "%" with an optional "{public}" / "{private}" annotation, optional length
// modifiers (h, l, ll, q, z, j, t, L) and one conversion. Each takes the next argument; a private one
// is redacted as "<private>" in the way the system log shows it. A placeholder without an argument
// left stays as written.
std::string formatLogMessage(std::string_view format, const std::vector<std::string>& args) {
    std::string out;
    out.reserve(format.size() + 32);
    // Moves on only when a placeholder takes an argument, so "%%" and text that merely looks like
    // a placeholder use none up.
    std::size_t next = 0;
    std::size_t i = 0;
    while (i < format.size()) {
        const char c = format[i];
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out += '%';
            i += 2;
            continue;
        }
        std::size_t j = i + 1;
        bool isPrivate = false;
        if (j < format.size() && format[j] == '{') {
            const auto close = format.find('}', j);
            // Without a closing brace the rest of the format is copied as it stands and scanning
            // ends.
            if (close == std::string_view::npos) {
                out += format.substr(i);
                break;
            }
            const std::string_view annotation = format.substr(j + 1, close - j - 1);
            // A substring test, so an annotation with further options after "private" is redacted
            // too.
            isPrivate = annotation.find("private") != std::string_view::npos;
            j = close + 1;
        }
        while (j < format.size() && std::string_view("hlqzjtL").find(format[j]) != std::string_view::npos) ++j;
        if (j >= format.size() || !isConversion(format[j])) {
            // Not a placeholder: the text stays.
            out += format.substr(i, j - i);
            // The character that broke the placeholder is scanned again as ordinary text: in "100%
            // sure" the "%" is copied here and the space in the next round.
            i = j;
            continue;
        }
        // "%{public}s has %ld" with "a" and "3" gives "a has 3". Arguments beyond the last
        // placeholder are ignored.
        if (next < args.size()) {
            out += isPrivate ? std::string("<private>") : args[next];
            ++next;
        } else {
            out += format.substr(i, j + 1 - i);
        }
        i = j + 1;
    }
    return out;
}

void Logger::emit(LogLevel level, std::string message) const {
    LogRecord record{subsystem_, category_, level, std::move(message)};
    if (auto sink = logSink()) sink->write(record);
}

}  // namespace platform
