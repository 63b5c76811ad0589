// The helper's one kind of failure: a plain English line for the end of standard error, where
// the application shows the tail of what a helper tool printed.
#pragma once

#include <stdexcept>
#include <string>

namespace clipsalve::untrunc {

class UntruncFailure : public std::runtime_error {
 public:
  explicit UntruncFailure(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace clipsalve::untrunc
