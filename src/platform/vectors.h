// An interrupt vector of the emulated PC: the handler and the context it runs on.
#pragma once

namespace platform {

struct Vector {
  void (*handler)(void* context) = nullptr;
  void* context = nullptr;

  bool operator==(const Vector&) const = default;
  explicit operator bool() const { return handler != nullptr; }
  void operator()() const {
    if (handler) handler(context);
  }
};

}  // namespace platform
