// The one failure of the byte readers: what they were given cannot be read with certainty. It
// carries a reason code and a plain English line for whoever looks into the cause; the user's
// sentence is chosen by whoever called the reader, never here.
#pragma once

#include <stdexcept>
#include <string>

namespace clipsalve {

class RecoveryUnreadable : public std::runtime_error {
 public:
  enum class Reason {
    stream,       // a damaged file's stream: its layout or syntax cannot be read with certainty
    movie,        // a movie (a reference, a healthy clip) is no readable MP4/MOV or has no video
    movieCodec,   // a movie's video is neither H.264 nor H.265
    sizeChanges,  // the picture size changes in the course of the stream
  };

  // The usual failure of a damaged file's stream.
  static RecoveryUnreadable inStream(
      const std::string& detail = "the stream cannot be read with certainty") {
    return RecoveryUnreadable(Reason::stream, detail);
  }

  RecoveryUnreadable(Reason reason, const std::string& detail)
      : std::runtime_error(detail), reason_(reason) {}

  Reason reason() const { return reason_; }

 private:
  Reason reason_;
};

}  // namespace clipsalve
