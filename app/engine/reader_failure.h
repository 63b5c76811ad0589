// The user's sentence for what a byte reader could not read. The readers fail with a reason code
// (RecoveryUnreadable); the engine, which speaks to the user, chooses the words here, at the
// places where it calls them.
#pragma once

#include <string>

#include "engine/repair_types.h"
#include "recovery/unreadable.h"

namespace clipsalve {

// "Ce format n’est pas reconnu avec suffisamment de certitude…": a stream no reader can read
// with certainty.
RepairFailure unsupportedFormat();

// A file in which nothing of an MP4/MOV or of an H.264/H.265 stream is found; `details`, what
// a tool said of it.
RepairFailure notAVideo(std::string details = {});

// The failure shown for a reader's: the unsupported format, or the picture size that changes.
RepairFailure readerFailure(const RecoveryUnreadable& failure);

}  // namespace clipsalve
