#pragma once
// Logging with a subsystem and a category. Messages keep their text; "%{public}s", "%{public}ld" and
// the plain "%s", "%d", "%ld", "%@" placeholders are replaced by the arguments in order.
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class LogLevel { debug, info, notice, error, fault };

struct LogRecord {
    std::string subsystem;
    std::string category;
    LogLevel level = LogLevel::notice;
    std::string message;
};

class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void write(const LogRecord& record) = 0;
};

// journald when it is there, stderr otherwise.
std::shared_ptr<LogSink> makeDefaultLogSink();
std::shared_ptr<LogSink> makeStderrLogSink();
std::shared_ptr<LogSink> makeJournalLogSink();

// Keeps records in memory, for tests.
class CaptureLogSink : public LogSink {
public:
    void write(const LogRecord& record) override;
    std::vector<LogRecord> records() const;
    bool contains(std::string_view messagePart) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<LogRecord> records_;
};

// The process-wide sink; replacing it returns the previous one.
std::shared_ptr<LogSink> setLogSink(std::shared_ptr<LogSink> sink);
std::shared_ptr<LogSink> logSink();

std::string formatLogMessage(std::string_view format, const std::vector<std::string>& args);

namespace detail {
template <typename T>
std::string logArg(const T& value) {
    if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        return std::string(std::string_view(value));
    } else {
        std::ostringstream out;
        out << value;
        return out.str();
    }
}
}  // namespace detail

class Logger {
public:
    Logger(std::string subsystem, std::string category)
        : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

    template <typename... Args>
    void log(LogLevel level, std::string_view format, const Args&... args) const {
        emit(level, formatLogMessage(format, {detail::logArg(args)...}));
    }
    template <typename... Args> void debug(std::string_view f, const Args&... a) const { log(LogLevel::debug, f, a...); }
    template <typename... Args> void info(std::string_view f, const Args&... a) const { log(LogLevel::info, f, a...); }
    template <typename... Args> void notice(std::string_view f, const Args&... a) const { log(LogLevel::notice, f, a...); }
    template <typename... Args> void error(std::string_view f, const Args&... a) const { log(LogLevel::error, f, a...); }
    template <typename... Args> void fault(std::string_view f, const Args&... a) const { log(LogLevel::fault, f, a...); }

private:
    void emit(LogLevel level, std::string message) const;
    std::string subsystem_;
    std::string category_;
};

}  // namespace platform
