// The helper's one kind of failure: a plain English line for the end of standard error, where
// a person reading the helper's output looks, and the reason's word for the application, which
// chooses its own sentence from it.
#pragma once

#include <stdexcept>
#include <string>

#include "recovery/rebuild_failure.h"
#include "recovery/unreadable.h"

namespace clipsalve::untrunc {

using Reason = RecoveryRebuildFailure;

class UntruncFailure : public std::runtime_error {
 public:
  UntruncFailure(Reason reason, const std::string& message)
      : std::runtime_error(message), reason_(reason) {}

  Reason reason() const { return reason_; }

 private:
  Reason reason_;
};

// The reference reader's failure as the helper's own: the same sentence, under the reason's word
// the application knows for it.
inline UntruncFailure referenceFailure(const RecoveryUnreadable& failure) {
  return UntruncFailure(failure.reason() == RecoveryUnreadable::Reason::movieCodec
                            ? Reason::referenceCodec
                            : Reason::referenceUnreadable,
                        failure.what());
}

}  // namespace clipsalve::untrunc
