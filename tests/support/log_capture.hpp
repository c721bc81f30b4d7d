#pragma once
// The process's log captured for a test.
//
//   quillmere::testing::LogCapture log;   // every record goes here until `log` goes
//   ...
//   EXPECT_TRUE(log.contains("refresh signal failed"));
#include <memory>
#include <string_view>

#include "platform/core/logger.hpp"

namespace quillmere::testing {

class LogCapture {
public:
    LogCapture() : sink_(std::make_shared<platform::CaptureLogSink>()), previous_(platform::setLogSink(sink_)) {}
    ~LogCapture() { platform::setLogSink(previous_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    bool contains(std::string_view text) const { return sink_->contains(text); }
    // How many records hold the text.
    std::size_t count(std::string_view text) const {
        std::size_t n = 0;
        for (const auto& r : sink_->records()) n += r.message.find(text) != std::string::npos;
        return n;
    }
    const std::shared_ptr<platform::CaptureLogSink>& sink() const { return sink_; }

private:
    std::shared_ptr<platform::CaptureLogSink> sink_;
    std::shared_ptr<platform::LogSink> previous_;
};

}  // namespace quillmere::testing
