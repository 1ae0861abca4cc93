// The message boxes the code under test shows, caught in place of being
// shown, from whatever thread, while the log lives.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/message_box.h"

namespace halvex::testing {

class MessageLog {
 public:
  // With captions, each message reads "Caption: text".
  explicit MessageLog(bool with_captions = false) {
    previous_ =
        platform::set_message_box_handler([this, with_captions](const std::string& text, const std::string& caption) {
          std::lock_guard<std::mutex> guard(lock_);
          texts_.push_back(with_captions ? caption + ": " + text : text);
        });
  }
  ~MessageLog() { platform::set_message_box_handler(previous_); }
  MessageLog(const MessageLog&) = delete;
  MessageLog& operator=(const MessageLog&) = delete;

  // The messages shown since the last call.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> guard(lock_);
    return std::exchange(texts_, {});
  }

 private:
  std::mutex lock_;
  std::vector<std::string> texts_;
  platform::MessageBoxHandler previous_;
};

}  // namespace halvex::testing
