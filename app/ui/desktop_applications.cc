/*
 * Looks up and launches desktop applications through GIO. forType lists desktop entry ids for a
 * MIME type, the default application first and each id once. launch starts one entry on a local
 * file path.
 */
#include "ui/desktop_applications.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

namespace clipsalve {

namespace {

class GioApplications : public DesktopApplications {
 public:
  std::vector<std::string> forType(const std::string& mimeType) override {
    std::vector<std::string> ids;
    // Adds an application's id unless it is null or already listed, so the default, which the full
    // list may repeat, appears only once.
    const auto add = [&ids](GAppInfo* info) {
      const char* id = info ? g_app_info_get_id(info) : nullptr;
      if (!id) return;
      for (const std::string& known : ids) {
        if (known == id) return;
      }
      ids.emplace_back(id);
    };
    GAppInfo* preferred = g_app_info_get_default_for_type(mimeType.c_str(), FALSE);
    add(preferred);
    // Each reference taken from GIO is released: the default with g_object_unref, and the list
    // with every element through g_list_free_full.
    if (preferred) g_object_unref(preferred);
    GList* all = g_app_info_get_all_for_type(mimeType.c_str());
    for (GList* item = all; item; item = item->next) add(G_APP_INFO(item->data));
    g_list_free_full(all, g_object_unref);
    return ids;
  }

  bool launch(const std::string& id, const std::filesystem::path& file) override {
    GDesktopAppInfo* info = g_desktop_app_info_new(id.c_str());
    if (!info) return false;
    GFile* target = g_file_new_for_path(file.c_str());
    GList* files = g_list_append(nullptr, target);
    GError* error = nullptr;
    // Any launch error is freed here; the caller learns only whether the launch succeeded.
    const bool launched = g_app_info_launch(G_APP_INFO(info), files, nullptr, &error);
    if (error) g_error_free(error);
    // g_list_free frees only the list cells, so the file object is unreferenced separately.
    g_list_free(files);
    g_object_unref(target);
    g_object_unref(info);
    return launched;
  }
};

}  // namespace

std::unique_ptr<DesktopApplications> systemApplications() {
  return std::make_unique<GioApplications>();
}

}  // namespace clipsalve
