/*
 * Maps each sound status and reason to its raw word and back, through two constant tables that are
 * scanned in order. Each enumerator needs a row here: without one, rawValue returns an empty view
 * and the parser never yields that value. Words are compared exactly, so case matters.
 */
#include "recovery/sound_outcome.h"

#include <utility>

namespace clipsalve {
namespace {

// Each word spells its enumerator's name.
constexpr std::pair<RecoverySoundStatus, std::string_view> statusWords[] = {
    {RecoverySoundStatus::recovered, "recovered"},
    {RecoverySoundStatus::truncated, "truncated"},
    {RecoverySoundStatus::notRecovered, "notRecovered"},
    {RecoverySoundStatus::omitted, "omitted"},
};

constexpr std::pair<RecoverySoundReason, std::string_view> reasonWords[] = {
    {RecoverySoundReason::none, "none"},
    {RecoverySoundReason::unsupportedCodec, "unsupportedCodec"},
    {RecoverySoundReason::malformedEntry, "malformedEntry"},
    {RecoverySoundReason::notFound, "notFound"},
    {RecoverySoundReason::outOfStep, "outOfStep"},
    {RecoverySoundReason::unexplained, "unexplained"},
    {RecoverySoundReason::notVerified, "notVerified"},
    {RecoverySoundReason::manualFrameRate, "manualFrameRate"},
    {RecoverySoundReason::needsReference, "needsReference"},
    {RecoverySoundReason::damaged, "damaged"},
};

// The word of a value in a table of words, and the value of a word.
template <typename Value, std::size_t size>
std::string_view wordOf(const std::pair<Value, std::string_view> (&words)[size], Value value) {
  for (const auto& [known, word] : words) {
    // The first matching row wins, so a repeated value would hide later rows.
    if (known == value) return word;
  }
  // An empty view for a value with no row.
  return "";
}

template <typename Value, std::size_t size>
std::optional<Value> valueOf(const std::pair<Value, std::string_view> (&words)[size],
                             std::string_view raw) {
  for (const auto& [value, word] : words) {
    // Exact comparison: "Recovered" yields no value.
    if (word == raw) return value;
  }
  return std::nullopt;
}

}  // namespace

std::string_view rawValue(RecoverySoundStatus status) {
  return wordOf(statusWords, status);
}

std::string_view rawValue(RecoverySoundReason reason) {
  return wordOf(reasonWords, reason);
}

std::optional<RecoverySoundStatus> recoverySoundStatus(std::string_view raw) {
  return valueOf(statusWords, raw);
}

std::optional<RecoverySoundReason> recoverySoundReason(std::string_view raw) {
  return valueOf(reasonWords, raw);
}

}  // namespace clipsalve
