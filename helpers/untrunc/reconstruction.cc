#include "untrunc/reconstruction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "recovery/byte_order.h"
#include "recovery/codec_parameters.h"
#include "recovery/mapped_file.h"
#include "recovery/media_bounds.h"
#include "recovery/metadata_record.h"
#include "recovery/picture_order.h"
#include "recovery/reference_data_track.h"
#include "recovery/reference_movie.h"
#include "recovery/sound_search.h"
#include "recovery/unreadable.h"
#include "support/posix_file.h"
#include "support/unnamed_file.h"
#include "untrunc/data_tracks.h"
#include "untrunc/failure.h"
#include "untrunc/movie_box.h"
#include "untrunc/other_chunks.h"
#include "untrunc/own_sound.h"

namespace fs = std::filesystem;

namespace clipsalve::untrunc {
namespace {

[[noreturn]] void systemFailure(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

void writeAll(int fd, const std::uint8_t* bytes, std::uint64_t size, std::uint64_t offset) {
  if (!clipsalve::writeAll(fd, bytes, static_cast<std::size_t>(size),
                           static_cast<std::int64_t>(offset))) {
    systemFailure("cannot write the output file");
  }
}

// The output file: created unnamed in the destination folder and given its name only when
// whole, so a failed run leaves nothing behind and an existing file is never replaced.
class OutputFile {
 public:
  // A file the caller made for the output (-o): written from its start, never named by us.
  explicit OutputFile(const fs::path& given) : given_(true), published_(true) {
    const int fd = ::open(given.c_str(), O_RDWR | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ::ftruncate(fd, 0) != 0) {
      if (fd >= 0) ::close(fd);
      throw UntruncFailure(Reason::other, "cannot write the output file " + given.string() + " (" +
                                              std::strerror(errno) + ")");
    }
    fd_ = fd;
  }
  OutputFile(const fs::path& folder, const fs::path& name) : folder_(folder), name_(name) {
    std::error_code error;
    if (fs::exists(folder / name, error) || fs::is_symlink(folder / name, error)) {
      throw UntruncFailure(Reason::outputExists,
                           "the output file " + (folder / name).string() + " already exists");
    }
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
      fd = ::open((folder / name).c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0644);
      named_ = fd >= 0;
    }
    if (fd < 0) {
      if (errno == EEXIST)
        throw UntruncFailure(Reason::outputExists,
                             "the output file " + (folder / name).string() + " already exists");
      systemFailure("cannot create the output file in " + folder.string());
    }
    fd_ = fd;
  }
  ~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
    if (named_ && !published_) ::unlink((folder_ / name_).c_str());
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  int fd() const { return fd_; }

  void publish() {
    if (!named_ && !given_) {
      if (const int error = nameUnnamedFile(fd_, folder_ / name_); error != 0) {
        if (error == EEXIST) {
          throw UntruncFailure(Reason::outputExists,
                               "the output file " + (folder_ / name_).string() + " already exists");
        }
        errno = error;
        systemFailure("cannot name the output file " + (folder_ / name_).string());
      }
    }
    published_ = true;
  }

 private:
  fs::path folder_;
  fs::path name_;
  int fd_ = -1;
  bool named_ = false;
  bool given_ = false;
  bool published_ = false;
};

// Copies byte ranges of the damaged file into the output, merging neighbours into large
// copies done by the kernel, and leaving the source's holes as holes.
class RangeCopier {
 public:
  RangeCopier(int source, std::span<const std::uint8_t> mapped, int output, std::uint64_t position)
      : source_(source), mapped_(mapped), output_(output), position_(position) {}

  void add(std::int64_t begin, std::int64_t end) {
    if (pendingEnd_ == begin && pendingEnd_ - pendingBegin_ < flushSize) {
      pendingEnd_ = end;
      return;
    }
    flush();
    pendingBegin_ = begin;
    pendingEnd_ = end;
  }

  // Bytes that are not in the source (silence written where sound was lost), after what is
  // pending.
  void write(std::span<const std::uint8_t> bytes) {
    flush();
    writeAll(output_, bytes.data(), bytes.size(), position_);
    position_ += bytes.size();
  }

  void flush() {
    std::int64_t at = pendingBegin_;
    while (at < pendingEnd_) {
      // Skip what the source holds as a hole; a sparse recording stays sparse.
      off_t data = ::lseek(source_, at, SEEK_DATA);
      if (data < 0) data = pendingEnd_;  // ENXIO: only a hole remains
      data = std::min<off_t>(data, pendingEnd_);
      position_ += static_cast<std::uint64_t>(data - at);
      at = data;
      if (at >= pendingEnd_) break;
      off_t hole = ::lseek(source_, at, SEEK_HOLE);
      if (hole < 0) hole = pendingEnd_;
      hole = std::min<off_t>(hole, pendingEnd_);
      copy(at, hole);
      at = hole;
    }
    pendingBegin_ = pendingEnd_ = 0;
  }

  std::uint64_t position() const {
    return position_ + static_cast<std::uint64_t>(pendingEnd_ - pendingBegin_);
  }

 private:
  static constexpr std::int64_t flushSize = 64 * 1024 * 1024;

  void copy(std::int64_t begin, std::int64_t end) {
    while (begin < end) {
      if (kernelCopy_) {
        loff_t in = begin;
        loff_t out = static_cast<loff_t>(position_);
        const ssize_t copied = ::copy_file_range(source_, &in, output_, &out,
                                                 static_cast<std::size_t>(end - begin), 0);
        if (copied > 0) {
          begin += copied;
          position_ += static_cast<std::uint64_t>(copied);
          continue;
        }
        if (copied < 0 && errno == EINTR) continue;
        kernelCopy_ = false;  // not offered here: copy through memory instead
      }
      writeAll(output_, mapped_.data() + begin, static_cast<std::uint64_t>(end - begin), position_);
      position_ += static_cast<std::uint64_t>(end - begin);
      begin = end;
    }
  }

  int source_;
  std::span<const std::uint8_t> mapped_;
  int output_;
  std::uint64_t position_;
  std::int64_t pendingBegin_ = 0;
  std::int64_t pendingEnd_ = 0;
  bool kernelCopy_ = true;
};

std::uint64_t be(std::span<const std::uint8_t> data, std::uint64_t offset, int count) {
  return bigEndian(data, static_cast<std::size_t>(offset), static_cast<std::size_t>(count));
}

}  // namespace

fs::path outputName(const fs::path& damaged) {
  return fs::path(damaged.stem().string() + "_fixed.mp4");
}

Payload findPayload(std::span<const std::uint8_t> file) {
  try {
    if (const auto bounds = RecoveryMediaBounds::find(file)) {
      const auto header = static_cast<std::uint64_t>(bounds->lower) - 8;
      const bool openEnded = bounds->lower >= 8 && be(file, header, 4) == 0;
      return {bounds->lower, bounds->upper, bounds->truncated, openEnded};
    }
    throw UntruncFailure(Reason::notMP4, "the damaged file does not begin like an MP4/MOV file");
  } catch (const RecoveryUnreadable&) {
    // The boxes after the media data are cut or damaged; the media data itself is what counts.
  }
  const auto end = static_cast<std::uint64_t>(file.size());
  std::uint64_t position = 0;
  for (int boxes = 0; boxes < 1'000'000 && end - position >= 8; ++boxes) {
    std::uint64_t size = be(file, position, 4);
    std::uint64_t header = 8;
    if (size == 1) {
      if (end - position < 16) break;
      size = be(file, position + 8, 8);
      header = 16;
    } else if (size == 0) {
      size = end - position;
    }
    if (size < header) break;
    if (std::equal(file.begin() + static_cast<std::ptrdiff_t>(position + 4),
                   file.begin() + static_cast<std::ptrdiff_t>(position + 8), "mdat")) {
      const bool truncated = size > end - position;
      return {static_cast<std::int64_t>(position + header),
              static_cast<std::int64_t>(truncated ? end : position + size), truncated,
              be(file, position, 4) == 0};
    }
    if (size > end - position) break;
    position += size;
  }
  throw UntruncFailure(Reason::notMP4, "the damaged file has no media data box");
}

namespace {

// A sound found in the damaged file, placed in the rebuilt one.
struct PlacedSound {
  std::vector<SoundChunk> chunks;
  std::vector<std::uint64_t> ends;   // end offset of each chunk in the output
  std::vector<std::uint32_t> sizes;  // AAC frame sizes, in order
};

std::string printable(const std::string& text) {
  std::string shown;
  for (const char c : text) shown += (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') ? c : '?';
  return shown;
}

// The timecode and telemetry tracks of the rebuilt file, telemetry first. Telemetry is kept
// as far as the pictures go, as the sound is: a sample that starts after the last picture ends
// is left out. The timecode's one sample spans the video.
std::vector<DataDescription> keptData(const DataTracks& found,
                                      const std::vector<std::vector<std::uint64_t>>& offsets,
                                      double videoDuration, std::uint64_t& mediaDataEnd,
                                      ReconstructionResult& result) {
  std::vector<DataDescription> kept;
  for (const bool telemetry : {true, false}) {
    for (std::size_t t = 0; t < found.traces().size(); ++t) {
      const DataTrace& trace = found.traces()[t];
      const RecoveryReferenceDataTrack& track = *trace.track;
      if ((track.kind == RecoveryReferenceDataTrack::Kind::telemetry) != telemetry) continue;
      DataDescription d;
      d.track = &track;
      if (telemetry) {
        d.sampleDuration = track.sampleDuration;
        for (std::size_t i = 0; i < trace.samples.size(); ++i) {
          const double start =
              static_cast<double>(i) * track.sampleDuration / static_cast<double>(track.timescale);
          if (start >= videoDuration) break;
          d.offsets.push_back(offsets[t][i]);
          d.sizes.push_back(
              static_cast<std::uint32_t>(trace.samples[i].end - trace.samples[i].begin));
        }
        result.telemetrySamples += static_cast<std::int64_t>(d.sizes.size());
      } else if (!trace.samples.empty() && !result.timecode) {
        d.sampleDuration = static_cast<std::uint32_t>(
            std::max(1.0, std::round(videoDuration * static_cast<double>(track.timescale))));
        d.offsets.push_back(offsets[t].front());
        d.sizes.push_back(
            static_cast<std::uint32_t>(trace.samples.front().end - trace.samples.front().begin));
        result.timecode = true;
      }
      if (d.sizes.empty()) continue;
      mediaDataEnd = std::max(mediaDataEnd, d.offsets.back() + d.sizes.back());
      kept.push_back(std::move(d));
    }
  }
  return kept;
}

// Where a sound's samples play on the movie's timeline, as its edit list places them: after
// its empty edits, from its first presented sample on.
struct SoundPlacement {
  double empty = 0;          // seconds of empty edits before it
  std::int64_t priming = 0;  // samples of the media not presented (the encoder's priming)
  const RecoveryReferenceSound* sound = nullptr;

  SoundPlacement(const RecoveryReferenceSound& described, double movieScale) : sound(&described) {
    for (const RecoveryEdit& edit : described.edits) {
      if (edit.mediaTime == -1) {
        empty += static_cast<double>(edit.segmentDuration) / movieScale;
        continue;
      }
      priming = edit.mediaTime;
      break;
    }
  }
  // How many samples reach `end` seconds of the movie, the priming included.
  std::uint64_t samplesUntil(double end) const {
    if (sound->timescale == 0 || sound->sampleDuration == 0 || !(end > empty)) return 0;
    const double ticks = (end - empty) * sound->timescale + static_cast<double>(priming);
    return static_cast<std::uint64_t>(std::ceil(ticks / sound->sampleDuration - 1e-9));
  }
  // Seconds of sound the first `samples` samples present.
  double presented(std::uint64_t samples) const {
    return std::max(0.0, (static_cast<double>(samples * sound->sampleDuration) -
                          static_cast<double>(priming)) /
                             sound->timescale);
  }
  // Where the sample at `at` plays on the movie's timeline, in seconds.
  double onTimeline(std::uint64_t at) const { return empty + presented(at); }
};

// The edit list a recording of the reference's camera gives its AAC sound: the reference's own,
// which skips the encoder's priming and says when the sound starts against the pictures, unless
// the reference was trimmed without re-encoding (`ffmpeg -ss … -c copy`): its edit then skips
// into the sound by the trim, and the recording, which starts where its camera started, skips
// the priming alone.
void recordingsOwnEdits(RecoveryReferenceSound& sound) {
  if (!sound.format || sound.format->coding != RecoveryAudioCoding::aac) return;
  // Encoders prime AAC with 1,024 samples (2,112 with the spectral band replication's delay).
  constexpr std::int64_t largestPriming = 2112;
  const auto media = std::find_if(sound.edits.begin(), sound.edits.end(),
                                  [](const RecoveryEdit& edit) { return edit.mediaTime != -1; });
  if (media == sound.edits.end() || media->mediaTime <= largestPriming) return;
  sound.edits = {{0, RecoverySoundSearch::primingSamples}};
}

}  // namespace

ReconstructionResult reconstruct(const fs::path& referencePath, const fs::path& damagedPath,
                                 const fs::path& destination,
                                 const ReconstructionOptions& options) {
  RecoveryReferenceMovie movie;
  std::vector<RecoveryReferenceDataTrack> dataTracks;
  RecoveryCodecParameters parameters;
  {
    std::optional<RecoveryMappedFile> reference;
    try {
      reference.emplace(referencePath);
    } catch (const std::system_error& error) {
      throw UntruncFailure(
          Reason::referenceUnreadable,
          "cannot read the reference " + referencePath.string() + ": " + error.code().message());
    }
    try {
      movie = RecoveryReferenceMovie::read(reference->bytes());
      dataTracks = RecoveryReferenceDataTrack::read(reference->bytes());
      parameters = movie.video.codecParameters();
    } catch (const RecoveryUnreadable& failure) {
      throw referenceFailure(failure);
    }
  }
  for (RecoveryReferenceSound& sound : movie.sounds) recordingsOwnEdits(sound);
  const RecoveryReferenceVideo& track = movie.video;

  std::optional<RecoveryMappedFile> damaged;
  try {
    damaged.emplace(damagedPath);
  } catch (const std::system_error& error) {
    throw UntruncFailure(
        Reason::damagedUnreadable,
        "cannot read the damaged file " + damagedPath.string() + ": " + error.code().message());
  }
  const RecoveryDescriptor source(::open(damagedPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (source.fd < 0) {
    throw UntruncFailure(
        Reason::damagedUnreadable,
        "cannot read the damaged file " + damagedPath.string() + ": " + std::strerror(errno));
  }
  const auto data = damaged->bytes();
  const Payload payload = findPayload(data);

  ReconstructionResult result;
  result.output = options.outputFile ? *options.outputFile : destination / outputName(damagedPath);
  result.djiMetadata = movie.djiMetadata;
  std::optional<OutputFile> file;
  if (options.outputFile) {
    file.emplace(*options.outputFile);
  } else {
    file.emplace(destination, outputName(damagedPath));
  }
  OutputFile& output = *file;
  const Bytes fileType = fileTypeBox(movie);
  writeAll(output.fd(), fileType.data(), fileType.size(), 0);
  const std::uint64_t mediaDataOffset = fileType.size() + mediaDataHeaderSize;

  // A few bytes per picture: its size, its place, its order count and two flags.
  std::vector<std::uint32_t> sizes;
  std::vector<std::uint64_t> offsets;
  std::vector<std::int32_t> counts;
  std::vector<bool> sync;
  std::vector<bool> periodStarts;
  RangeCopier copier(source.fd, data, output.fd(), mediaDataOffset);
  const auto picture = [&](const RecoveryWalkedPicture& walked) {
    if (walked.size > std::numeric_limits<std::uint32_t>::max()) {
      throw UntruncFailure(Reason::outOfRange,
                           "a picture of the damaged file is larger than 4 GiB");
    }
    if (walked.pictureOrder < std::numeric_limits<std::int32_t>::min() ||
        walked.pictureOrder > std::numeric_limits<std::int32_t>::max()) {
      throw UntruncFailure(Reason::outOfRange,
                           "the damaged file's picture order counts run out of range");
    }
    offsets.push_back(copier.position());
    for (const RecoveryByteRange& range : walked.ranges) copier.add(range.begin, range.end);
    sizes.push_back(static_cast<std::uint32_t>(walked.size));
    counts.push_back(static_cast<std::int32_t>(walked.pictureOrder));
    sync.push_back(walked.randomAccess);
    periodStarts.push_back(walked.startsPeriod);
  };

  // The sound between the pictures, copied where it lies among them.
  SoundCollector collector(movie, data);
  const std::int64_t upper = payload.upper;
  collector.setKnownChunk([data, upper](std::int64_t at, std::int64_t end) {
    return metadataRecordEnd(data, at, std::min(end, upper));
  });
  std::vector<PlacedSound> placed(movie.sounds.size());
  const auto taken = [&](std::size_t s, const FoundChunk& chunk) {
    placed[s].chunks.push_back({copier.position(), chunk.samples});
    for (std::uint32_t i = 0; i < chunk.samples && !chunk.silence.empty(); ++i)
      copier.write(chunk.silence);
    copier.add(chunk.begin, chunk.end);
    placed[s].ends.push_back(copier.position());
    placed[s].sizes.insert(placed[s].sizes.end(), chunk.sizes.begin(), chunk.sizes.end());
  };

  // The timecode and telemetry samples, copied where they lie among the pictures.
  DataTracks foundData(movie, dataTracks, data);
  std::vector<std::vector<std::uint64_t>> dataOffsets(foundData.traces().size());
  const auto dataTaken = [&](std::size_t t, const FoundDataSample& sample) {
    dataOffsets[t].push_back(copier.position());
    copier.add(sample.begin, sample.end);
  };

  // Bytes are stepped over as chunks of the tracks the reference has beside its video first.
  // A track the reference lacks (a clip written by a computer, a reference without sound) is
  // stepped over to the next picture proven by its chain, as the walk without a reference
  // does: the reference's interleave is a hint, not a condition.
  OtherChunks others(movie, collector, data, payload.upper);
  std::vector<std::int64_t> stepped;
  RecoveryWalkOptions walkOptions;
  walkOptions.nalLengthSize = track.nalLengthSize;
  walkOptions.stepOver = options.stepOver;
  walkOptions.searchWhenChunksFail = true;
  walkOptions.file = source.fd;
  walkOptions.progress = options.progress;
  if (others.any()) {
    walkOptions.otherChunks = [&](const RecoveryChunkEnds& from, RecoveryStepPass pass,
                                  std::vector<RecoveryChunkEnds>& ends) {
      others.ends(from, pass, ends);
    };
    walkOptions.videoMayFollow = [&](int kind, RecoveryStepPass pass) {
      return others.videoMayFollow(kind, pass);
    };
  }
  // The stretches are kept to look for the recording's own sound frames where the reference's
  // sound does not show where they lie.
  std::vector<RecoveryOtherStretch> unexplained;
  walkOptions.otherBytes = [&](std::int64_t begin, std::int64_t end, bool atEnd) {
    if (!atEnd) stepped.push_back(static_cast<std::int64_t>(sizes.size()));
    unexplained.push_back({begin, end, static_cast<std::int64_t>(sizes.size()), atEnd});
    if (!movie.sounds.empty())
      collector.stretch(begin, end, static_cast<std::int64_t>(sizes.size()), atEnd, taken);
    if (foundData.any())
      foundData.stretch(begin, end, static_cast<std::int64_t>(sizes.size()), atEnd, dataTaken);
  };
  result.walk = walkPayload(data, payload.lower, payload.upper, payload.truncated, parameters,
                            walkOptions, picture);
  copier.flush();
  if (options.keep >= 0 && static_cast<std::int64_t>(counts.size()) > options.keep) {
    // Fewer pictures asked for: the timeline is planned as for a recording cut after them.
    counts.resize(static_cast<std::size_t>(options.keep));
    periodStarts.resize(static_cast<std::size_t>(options.keep));
    result.walk.cleanEnd = false;
  }

  RecoveryTimeline timeline = planTimeline(counts, periodStarts, parameters.reorderDepth(),
                                           result.walk.cleanEnd && !payload.openEnded,
                                           orderStepOf(counts, periodStarts, track.codec));
  counts = {};
  periodStarts = {};
  if (timeline.keptPictures == 0) {
    if (result.walk.stoppedAt >= 0) {
      throw UntruncFailure(
          Reason::noPictures,
          "no complete picture of the damaged file could be read before byte " +
              std::to_string(result.walk.stoppedAt) +
              ", which is not video of the reference's stream (-s steps over other "
              "tracks)");
    }
    throw UntruncFailure(
        Reason::noPictures,
        "no complete picture of the damaged file matches the reference (different camera or "
        "settings?)");
  }
  result.pictures = timeline.keptPictures;
  std::erase_if(stepped, [&](std::int64_t i) { return i >= timeline.keptPictures; });
  constexpr std::size_t shownStepped = 16;
  result.steppedPictures.assign(
      stepped.end() - static_cast<std::ptrdiff_t>(std::min(stepped.size(), shownStepped)),
      stepped.end());
  result.orderDropped = static_cast<std::int64_t>(sizes.size()) - timeline.keptPictures;
  const auto kept = static_cast<std::size_t>(timeline.keptPictures);
  sizes.resize(kept);
  offsets.resize(kept);
  sync.resize(kept);
  std::uint64_t mediaDataEnd = offsets.back() + sizes.back();

  // Sound is kept as far as the pictures go: what starts after the last picture ends is left
  // out, as the original would have it for the same duration.
  const double movieScale = movie.movieTimescale;
  const double videoEnd =
      static_cast<double>(timeline.keptPictures) * track.sampleDuration / track.timescale +
      static_cast<double>(track.leadingEmptyTime) / movieScale;
  result.duration =
      static_cast<double>(timeline.keptPictures) * track.sampleDuration / track.timescale;
  std::optional<OwnSound> own;  // described by the movie box below: it outlives it
  MovieDescription description;
  std::vector<std::size_t> deliveredSounds;
  for (std::size_t s = 0; s < movie.sounds.size(); ++s) {
    const RecoveryReferenceSound& sound = movie.sounds[s];
    const SoundTrace& trace = collector.traces()[s];
    SoundOutcome outcome;
    outcome.trackId = sound.trackId;
    if (sound.format) {
      outcome.codecName = sound.format->codecName();
      outcome.displayName = printable(sound.format->displayName());
      outcome.sampleRate = sound.format->sampleRate;
      outcome.channels = sound.format->channels;
    }
    PlacedSound& found = placed[s];
    const SoundPlacement placement(sound, movieScale);
    const std::uint64_t wanted = placement.samplesUntil(videoEnd);
    std::uint64_t samples = 0;
    std::size_t chunks = 0;
    for (; chunks < found.chunks.size() && samples < wanted; ++chunks) {
      SoundChunk& chunk = found.chunks[chunks];
      if (samples + chunk.samples > wanted) {
        const auto keep = static_cast<std::uint32_t>(wanted - samples);
        std::uint64_t bytes = 0;
        if (!found.sizes.empty()) {
          for (std::uint32_t i = 0; i < keep; ++i)
            bytes += found.sizes[static_cast<std::size_t>(samples + i)];
        } else {
          bytes = static_cast<std::uint64_t>(keep) *
                  static_cast<std::uint64_t>(sound.format->bytesPerFrame);
        }
        found.ends[chunks] = chunk.offset + bytes;
        chunk.samples = keep;
      }
      samples += chunk.samples;
      mediaDataEnd = std::max(mediaDataEnd, found.ends[chunks]);
    }
    found.chunks.resize(chunks);
    if (!found.sizes.empty()) found.sizes.resize(static_cast<std::size_t>(samples));
    outcome.duration = samples > 0 ? placement.presented(samples) : 0;
    for (const SoundGap& gap : trace.gaps) {
      if (gap.samplesBefore >= samples) break;
      const std::uint64_t last = std::min<std::uint64_t>(gap.samplesBefore + gap.samples, samples);
      const double at = placement.onTimeline(gap.samplesBefore);
      outcome.gaps.push_back({at, placement.onTimeline(last) - at});
    }
    if (samples == 0) {
      outcome.status = RecoverySoundStatus::notRecovered;
      outcome.reason =
          trace.reason != RecoverySoundReason::none ? trace.reason : RecoverySoundReason::notFound;
    } else {
      outcome.status = trace.stopped && samples < wanted ? RecoverySoundStatus::truncated
                                                         : RecoverySoundStatus::recovered;
      outcome.reason = outcome.status == RecoverySoundStatus::truncated ? trace.reason
                                                                        : RecoverySoundReason::none;
      if (outcome.status == RecoverySoundStatus::truncated)
        outcome.stoppedAt = placement.onTimeline(samples);
      SoundDescription sd;
      sd.sound = &sound;
      sd.sampleCount = samples;
      sd.chunks = found.chunks;
      if (sound.format->coding == RecoveryAudioCoding::aac) sd.sampleSizes = found.sizes;
      description.sounds.push_back(std::move(sd));
    }
    result.sounds.push_back(outcome);
  }

  // No chunk of the reference's sound was proven between the pictures: the recording carries
  // tracks the reference lacks (a clip written by a computer beside a camera's timecode and
  // records), or the reference has no sound. The recording's AAC frames prove themselves.
  const bool noSoundKept = std::none_of(
      result.sounds.begin(), result.sounds.end(),
      [](const SoundOutcome& sound) { return sound.status != RecoverySoundStatus::notRecovered; });
  std::optional<std::size_t> ownTrack;  // the reference's sound the frames are, by their format
  if (noSoundKept && options.stepOver) {
    own = findOwnSound(data, unexplained,
                       static_cast<double>(track.timescale) / track.sampleDuration,
                       timeline.keptPictures, movie.movieTimescale);
  }
  if (own && !movie.sounds.empty()) {
    // Frames of the reference's sound are described and placed as the reference's camera
    // places them; frames of another format are not this camera's sound.
    for (std::size_t s = 0; s < movie.sounds.size() && !ownTrack; ++s) {
      const RecoveryReferenceSound& sound = movie.sounds[s];
      if (sound.format && sound.format->coding == RecoveryAudioCoding::aac &&
          sound.format->sampleRate == own->frames.sampleRate &&
          sound.format->channels == own->frames.channels) {
        ownTrack = s;
        own->sound = sound;
      }
    }
    if (!ownTrack) own.reset();
  }
  if (own) {
    // The frames that begin before the pictures end, copied after everything else, a chunk for
    // each run of frames that lie back to back in the damaged file.
    const RecoveryReferenceSound& sound = own->sound;
    const SoundPlacement placement(sound, movieScale);
    const RecoveryFoundSound& frames = own->frames;
    const auto kept = static_cast<std::size_t>(
        std::min<std::uint64_t>(placement.samplesUntil(videoEnd), frames.sizes.size()));
    SoundDescription sd;
    sd.sound = &sound;
    std::int64_t previousEnd = -1;
    for (std::size_t i = 0; i < kept; ++i) {
      if (frames.offsets[i] != previousEnd) sd.chunks.push_back({copier.position(), 0});
      ++sd.chunks.back().samples;
      copier.add(frames.offsets[i], frames.offsets[i] + frames.sizes[i]);
      previousEnd = frames.offsets[i] + frames.sizes[i];
    }
    copier.flush();
    sd.sampleCount = kept;
    sd.sampleSizes.assign(frames.sizes.begin(),
                          frames.sizes.begin() + static_cast<std::ptrdiff_t>(kept));
    SoundOutcome outcome;
    if (ownTrack) {
      outcome = result.sounds[*ownTrack];
    } else {
      outcome.codecName = "aac";
      outcome.displayName = "AAC";
      outcome.sampleRate = frames.sampleRate;
      outcome.channels = frames.channels;
    }
    outcome.withoutReference = !ownTrack;
    if (kept > 0) {
      mediaDataEnd = std::max<std::uint64_t>(mediaDataEnd, copier.position());
      outcome.status = *frames.outcome;
      outcome.reason = RecoverySoundReason::none;
      outcome.duration = placement.presented(kept);
      description.sounds.push_back(std::move(sd));
      if (ownTrack) {
        result.sounds[*ownTrack] = outcome;
      } else {
        result.sounds.push_back(outcome);
      }
    }
  }

  description.data = keptData(foundData, dataOffsets, result.duration, mediaDataEnd, result);
  for (const RecoveryReferenceOtherTrack& other : movie.tracks) {
    if (other.handler == "soun") continue;
    const bool carried =
        std::any_of(description.data.begin(), description.data.end(),
                    [&](const DataDescription& d) { return d.track->trackId == other.trackId; });
    if (!carried) result.leftOutTracks.push_back(printable(other.sampleEntryType));
  }

  description.track = &track;
  description.movieTimescale = movie.movieTimescale;
  description.mediaDataOffset = mediaDataOffset;
  description.sampleOffsets = std::move(offsets);
  description.sampleSizes = std::move(sizes);
  description.syncSamples = std::move(sync);
  if (timeline.reordered) description.compositionOffsets = std::move(timeline.compositionOffsets);
  description.delay = static_cast<std::uint32_t>(timeline.delay);
  // About one second of pictures per chunk, as muxers commonly write.
  description.samplesPerChunk =
      std::clamp<std::uint32_t>(track.timescale / track.sampleDuration, 1, 1000);

  const std::uint64_t payloadSize = mediaDataEnd - mediaDataOffset;
  const Bytes header = mediaDataHeader(payloadSize);
  writeAll(output.fd(), header.data(), header.size(), fileType.size());
  const Bytes movieBytes = movieBox(description);
  writeAll(output.fd(), movieBytes.data(), movieBytes.size(), mediaDataEnd);
  if (::ftruncate(output.fd(), static_cast<off_t>(mediaDataEnd + movieBytes.size())) != 0) {
    systemFailure("cannot write the output file");
  }
  output.publish();
  return result;
}

}  // namespace clipsalve::untrunc
