#pragma once
// Named events from the back end to every page.

#include <string>
#include <string_view>

namespace orvane {

// Carries one named event with its compact JSON payload to the page. Called from any
// thread (the sync thread emits its progress through it); a failed emit is dropped.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

}  // namespace orvane
