/*
 * Carries out the three profiles subcommands against the user's catalog in its default folder.
 * Each action makes its own catalog handle and does one operation: learnCamera through a repair
 * engine built from the bundled tool folders, load, or remove. It then writes either a localized
 * line or one JSON object. Every failure goes through fail, which prints the message on err, or a
 * failed-status object on out, and returns ExitCode::failed; success returns ExitCode::repaired.
 * Registration binds one shared Options to all three subcommands and installs only the chosen
 * one's closure into action.
 */
#include "cli/profiles_command.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>

#include "cli/json_text.h"
#include "cli/repair_command.h"
#include "engine/camera_learning.h"
#include "engine/file_failure.h"
#include "engine/repair_engine.h"
#include "support/l10n.h"
#include "support/tool_locations.h"
#include "support/user_catalog.h"

namespace clipsalve::cli {

namespace {

using nlohmann::json;

// Shape of a line: the id, two spaces, the localized codec, size and rate with three decimals,
// then the display name in guillemets only when it is not empty.
std::string summary(const RecoveryProfile& profile) {
  std::string line = profile.id + "  " +
                     L10n::engine("%@ · %d × %d · %.3f images/s", profile.codec, profile.width,
                                  profile.height, profile.nominalFrameRate);
  // An empty display name adds nothing, so profiles learned without --name end at the rate.
  if (!profile.displayName.empty()) line += "  « " + profile.displayName + " »";
  return line;
}

// Details, when present, go under their own key in JSON, or as a separate localized line after the
// message on err.
int fail(const std::string& message, bool asJson, std::ostream& out, std::ostream& err,
         const std::string& details = "") {
  if (asJson) {
    json answer = {{"status", "failed"}, {"message", message}};
    if (!details.empty()) answer["details"] = details;
    out << jsonText(answer) << '\n';
  } else {
    err << message << '\n';
    if (!details.empty()) err << L10n::ui("Détails techniques : %@", details) << '\n';
  }
  return ExitCode::failed;
}

int fail(const RepairFailure& failure, bool asJson, std::ostream& out, std::ostream& err) {
  return fail(failure.description(), asJson, out, err, failure.details());
}

// Names the catalog folder so the user knows which one to fix or delete.
std::string unreadableCatalog(const RecoveryUserCatalog& catalog) {
  return L10n::engine(
      "Le catalogue des réglages enregistrés (%@) est illisible ; corrigez-le ou supprimez-le.",
      catalog.directory().string());
}

}  // namespace

int learnProfile(const std::filesystem::path& healthy, const std::string& name, bool asJson,
                 std::ostream& out, std::ostream& err) {
  // Built before the try so the system_error handler can still name its folder.
  RecoveryUserCatalog catalog(RecoveryUserCatalog::defaultDirectory());
  try {
    const ToolLocations locations = ToolLocations::bundled();
    RepairEngine engine(locations.toolsDirectory, locations.profilesDirectory);
    // created tells a new profile from one already in the catalog; both count as success.
    const RecoveryUserCatalog::Added added = learnCamera(engine, healthy, catalog, name);
    if (asJson) {
      out << jsonText(json{{"status", added.created ? "learned" : "alreadyKnown"},
                           {"profile", RecoveryProfileCatalog::encode(added.profile)}})
          << '\n';
    } else {
      out << (added.created ? L10n::engine("Réglages de caméra enregistrés : %@", added.profile.id)
                            : L10n::engine("Ces réglages de caméra étaient déjà enregistrés : %@",
                                           added.profile.id))
          << '\n';
    }
    return ExitCode::repaired;
  } catch (const RepairFailure& failure) {
    return fail(failure, asJson, out, err);
  } catch (const std::system_error& error) {
    // Both the clip and the catalog folder are passed with their roles, for fileFailure to word
    // the message.
    return fail(fileFailure(error, {{RecoveryFileRole::healthyClip, healthy},
                                    {RecoveryFileRole::catalogFolder, catalog.directory()}}),
                asJson, out, err);
  } catch (const std::exception& error) {
    // The exception text is made valid UTF-8 before it becomes the message.
    return fail(L10n::lossyUTF8(error.what()), asJson, out, err);
  }
}

int listProfiles(bool asJson, std::ostream& out, std::ostream& err) {
  const RecoveryUserCatalog catalog(RecoveryUserCatalog::defaultDirectory());
  RecoveryProfileCatalog profiles;
  try {
    // Any exception while loading is reported as an unreadable catalog, whatever its cause.
    profiles = catalog.load();
  } catch (const std::exception&) {
    return fail(unreadableCatalog(catalog), asJson, out, err);
  }
  if (asJson) {
    // In JSON the array is present even when empty; only the text form has a dedicated empty
    // message.
    json list = json::array();
    for (const RecoveryProfile& profile : profiles.profiles) {
      list.push_back(RecoveryProfileCatalog::encode(profile));
    }
    out << jsonText(json{
               {"status", "ok"}, {"directory", catalog.directory().string()}, {"profiles", list}})
        << '\n';
  } else if (profiles.profiles.empty()) {
    out << L10n::engine("Aucun réglage de caméra enregistré.") << '\n';
  } else {
    for (const RecoveryProfile& profile : profiles.profiles) out << summary(profile) << '\n';
  }
  return ExitCode::repaired;
}

int removeProfile(const std::string& id, bool asJson, std::ostream& out, std::ostream& err) {
  RecoveryUserCatalog catalog(RecoveryUserCatalog::defaultDirectory());
  bool removed = false;
  try {
    // remove reports whether a profile with this id was there; errors from it are split below into
    // file errors and the rest.
    removed = catalog.remove(id);
  } catch (const std::system_error& error) {
    return fail(fileFailure(error, {{RecoveryFileRole::catalogFolder, catalog.directory()}}),
                asJson, out, err);
  } catch (const std::exception&) {
    return fail(unreadableCatalog(catalog), asJson, out, err);
  }
  // An id with no match is a failure with exit status failed, not a silent success.
  if (!removed) {
    return fail(
        L10n::engine("Aucun réglage de caméra enregistré ne porte l’identifiant « %@ ».", id),
        asJson, out, err);
  }
  if (asJson) {
    out << jsonText(json{{"status", "removed"}, {"id", id}}) << '\n';
  } else {
    out << L10n::engine("Réglages de caméra supprimés : %@", id) << '\n';
  }
  return ExitCode::repaired;
}

void addProfilesCommand(CLI::App& app, std::function<int()>& action) {
  struct Options {
    std::string healthy;
    std::string name;
    std::string id;
    bool json = false;
  };
  // One Options serves every nested subcommand; since exactly one of them is required, the shared
  // json field is set by only one per run.
  auto options = std::make_shared<Options>();
  CLI::App* command = app.add_subcommand("profiles", "Camera settings learned from healthy clips");
  // Exactly one of learn, list or remove must follow profiles.
  command->require_subcommand(1);

  CLI::App* learn = command->add_subcommand(
      "learn", "Learn the settings of a healthy clip, for repairs without a reference");
  learn->add_option("HEALTHY", options->healthy, "A healthy clip recorded by the camera")
      ->required();
  learn->add_option("--name", options->name, "A name to remember the settings by");
  learn->add_flag("--json", options->json, "Print one JSON object");
  // Each callback only stores the work; nothing runs until the caller invokes action after parsing
  // succeeds.
  learn->callback([options, &action] {
    action = [options] {
      return learnProfile(options->healthy, options->name, options->json, std::cout, std::cerr);
    };
  });

  CLI::App* list = command->add_subcommand("list", "List the learned settings");
  list->add_flag("--json", options->json, "Print one JSON object");
  list->callback([options, &action] {
    action = [options] { return listProfiles(options->json, std::cout, std::cerr); };
  });

  CLI::App* remove = command->add_subcommand("remove", "Forget learned settings");
  remove->add_option("ID", options->id, "The id that `profiles list` shows")->required();
  remove->add_flag("--json", options->json, "Print one JSON object");
  remove->callback([options, &action] {
    action = [options] { return removeProfile(options->id, options->json, std::cout, std::cerr); };
  });
}

}  // namespace clipsalve::cli
