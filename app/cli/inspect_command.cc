/*
 * Reads a damaged file's frame index without repairing anything and reports it as localized text
 * lines or as one JSON object. Registering the subcommand only binds the options; once parsing
 * picks it, a closure is stored in the shared action. inspect runs the scan, chooses describe or
 * summarise by the json flag, and turns the two failures it knows into exit status 1 through fail:
 * on err for text, on out for JSON.
 */
#include "cli/inspect_command.h"

#include <CLI/CLI.hpp>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>

#include "cli/json_text.h"
#include "engine/reader_failure.h"
#include "recovery/dji_index.h"
#include "support/l10n.h"

namespace clipsalve::cli {

namespace {

// Frames and parameter sets are given as counts, not contents; the enums go through rawValue as
// strings.
nlohmann::json describe(const RecoveryFrameIndex& index) {
  return {
      {"framing", std::string(rawValue(index.framing))},
      {"codec", std::string(rawValue(index.codec))},
      {"frames", index.frames.size()},
      {"width", index.width},
      {"height", index.height},
      {"frameRate", index.frameRate},
      {"truncatedTail", index.truncatedTail},
      {"skippedMetadataBytes", index.skippedMetadataBytes},
      {"parameterSets", index.parameterSets.size()},
      {"warnings", index.warnings},
  };
}

// Size and rate print as unknown when the index lacks them. The skipped-metadata and
// truncated-tail lines appear only when there is something to tell, and each warning gets a line
// of its own.
void summarise(const RecoveryFrameIndex& index, std::ostream& out) {
  const auto frames = static_cast<std::int64_t>(index.frames.size());
  out << L10n::engine("Disposition : %@ · codec %@", std::string(rawValue(index.framing)),
                      std::string(rawValue(index.codec)))
      << '\n';
  out << L10n::engine("Images complètes : %d", frames) << '\n';
  if (index.hasSourceDimensions()) {
    out << L10n::engine("Définition : %d × %d", index.width, index.height) << '\n';
  } else {
    out << L10n::engine("Définition : inconnue") << '\n';
  }
  if (index.hasTiming()) {
    out << L10n::engine("Cadence : %.5f images/s", index.frameRate) << '\n';
  } else {
    out << L10n::engine("Cadence : inconnue") << '\n';
  }
  out << L10n::engine("En-têtes présents dans le fichier : %d octets",
                      static_cast<std::int64_t>(index.parameterSets.size()))
      << '\n';
  if (index.skippedMetadataBytes > 0) {
    out << L10n::engine("Métadonnées ignorées : %d octets", index.skippedMetadataBytes) << '\n';
  }
  if (index.truncatedTail) {
    out << L10n::engine("La dernière image, incomplète ou non certifiable, est écartée.") << '\n';
  }
  for (const std::string& warning : index.warnings) out << warning << '\n';
}

// Always returns 1, so callers can return its result as the exit status.
int fail(const std::string& message, bool json, std::ostream& out, std::ostream& err) {
  if (json) {
    out << jsonText(nlohmann::json{{"status", "failed"}, {"message", message}}) << '\n';
  } else {
    err << message << '\n';
  }
  return 1;
}

}  // namespace

int inspect(const std::filesystem::path& input, bool json, std::ostream& out, std::ostream& err) {
  try {
    // Exceptions other than the two caught below propagate out of inspect.
    const RecoveryFrameIndex index = RecoveryDJIIndex::scan(input, nullptr);
    if (json) {
      out << jsonText(describe(index)) << '\n';
    } else {
      summarise(index, out);
    }
    return 0;
  } catch (const RecoveryUnreadable& failure) {
    return fail(readerFailure(failure).description(), json, out, err);
  } catch (const std::system_error& error) {
    return fail(error.code().message() + ": " + input.string(), json, out, err);
  }
}

void addInspectCommand(CLI::App& app, std::function<int()>& action) {
  struct Options {
    std::string input;
    bool json = false;
  };
  // Held by shared pointer so the option bindings and both closures stay valid after this function
  // returns.
  auto options = std::make_shared<Options>();
  CLI::App* command =
      app.add_subcommand("inspect", "Show what the stream readers find in a damaged file");
  command->add_option("INPUT", options->input, "The damaged video")->required();
  command->add_flag("--json", options->json, "Print one JSON object");
  // action is captured by reference, so the caller's std::function must outlive parsing; it stays
  // empty unless this subcommand is chosen.
  command->callback([options, &action] {
    action = [options] { return inspect(options->input, options->json, std::cout, std::cerr); };
  });
}

}  // namespace clipsalve::cli
