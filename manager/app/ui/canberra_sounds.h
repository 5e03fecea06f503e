// The console's named sounds through libcanberra and the desktop's sound theme. Without a sound
// system (no sound card, no sound server, as on a build machine) nothing is heard and nothing
// else happens.
#pragma once

#include <string_view>

struct ca_context;

class CanberraSounds {
 public:
  CanberraSounds() = default;
  ~CanberraSounds();
  CanberraSounds(const CanberraSounds&) = delete;
  CanberraSounds& operator=(const CanberraSounds&) = delete;

  // Plays the sound of that name ("Volume Mount", "poof item off dock") without waiting for it;
  // other names play nothing.
  void play(std::string_view name);

  // The sound theme's event for a named sound; nullptr for a name the console does not use.
  static const char* themeEvent(std::string_view name);

 private:
  ca_context* context_ = nullptr;
  bool failed_ = false;  // the context could not be made: stay silent
};
