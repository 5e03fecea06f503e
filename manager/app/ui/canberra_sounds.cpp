#include "manager/app/ui/canberra_sounds.h"

#include <canberra.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "manager/app/logic/my_controller.h"

namespace {

// A sound server of the session, or a sound card: without either there is nothing to play on,
// and the sound library would only fill standard error with the card it could not find.
bool soundSystemPresent() {
  if (std::getenv("PULSE_SERVER")) return true;
  std::error_code error;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::filesystem::path sessionFolder =
      runtime ? std::filesystem::path(runtime)
              : std::filesystem::path("/run/user/" + std::to_string(::getuid()));
  for (const char* socket : {"pulse/native", "pipewire-0"})
    if (std::filesystem::exists(sessionFolder / socket, error)) return true;
  std::ifstream cards("/proc/asound/cards");
  std::string first;
  return std::getline(cards, first) && first.find("no soundcards") == std::string::npos;
}

}  // namespace

CanberraSounds::~CanberraSounds() {
  if (context_) ca_context_destroy(context_);
}

const char* CanberraSounds::themeEvent(std::string_view name) {
  // An import has ended: the theme's sound for a finished task. Rows have gone: its sound for
  // things thrown away.
  if (name == qp::manager::kImportEndedSound) return "complete";
  if (name == qp::manager::kRowsRemovedSound) return "trash-empty";
  return nullptr;
}

void CanberraSounds::play(std::string_view name) {
  const char* event = themeEvent(name);
  if (!event || failed_) return;
  if (!context_) {
    if (!soundSystemPresent() || ca_context_create(&context_) != CA_SUCCESS) {
      context_ = nullptr;
      failed_ = true;
      return;
    }
    ca_context_change_props(context_, CA_PROP_APPLICATION_NAME, "quirePad Manager", nullptr);
  }
  // Asynchronous; an error (no device, no theme) only means that nothing is heard.
  const std::string description(name);
  ca_context_play(context_, 0, CA_PROP_EVENT_ID, event, CA_PROP_EVENT_DESCRIPTION,
                  description.c_str(), nullptr);
}
