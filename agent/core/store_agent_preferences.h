// The agent's settings read from the preferences store of its domain
// ("com.k7foundry.folioware.quirePad"): the user's own file first, then the one written for any
// user. A value of the wrong type reads as absent, and so as the key's default.
#pragma once

#include "agent/core/agent_preferences.h"
#include "common/preferences/preferences_store.h"

namespace qp::agent {

class StoreAgentPreferences final : public AgentPreferences {
 public:
  // `store` (not owned) must be of the agent's domain; the program reloads it when the settings
  // change from outside.
  explicit StoreAgentPreferences(PreferencesStore& store) : store_(store) {}

  std::optional<std::string> serverName() const override;
  std::optional<std::string> serverDomain() const override;
  double syncDelay() const override;
  bool hideStatusMenu() const override;
  std::vector<std::string> nonTrackedDevices() const override;
  bool invertNonTrackedDevices() const override;
  std::optional<std::vector<BatchRecord>> batch() const override;
  bool silentBatch() const override;
  bool hideBatchControls() const override;
  bool billingIDAsPin() const override;
  bool idNotNull() const override;
  bool idExsists() const override;
  // Stores whole seconds of `expires`, as the file keeps them. Entries of the stored array that
  // were no batch records are not written back.
  bool setBatch(const std::vector<BatchRecord>& batch, std::string* error) override;

 private:
  bool flag(std::string_view key) const { return store_.boolean(key).value_or(false); }

  PreferencesStore& store_;
};

}  // namespace qp::agent
