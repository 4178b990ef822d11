#pragma once
// Start-up: the stored theme, demo mode and where the user lands.
#include <string>

#include "app/app_store.h"
#include "app/lifecycle.h"
#include "platform/key_value_backend.h"

namespace vorna {

inline constexpr const char* kThemeKey = "vorna.theme";
inline constexpr const char* kDemoKey = "vorna.demo";

// "light" only for exactly "light"; anything else, absence or a storage
// failure gives "dark".
Task<std::string> readStoredTheme(KeyValueBackend& settings);
// Makes the theme current in the store and writes it back; a storage failure
// is ignored (the store keeps the new theme). The page sets data-theme from
// settings.theme.
Task<void> applyTheme(AppStore& store, KeyValueBackend& settings, std::string theme);

// Replaces the state by the fixed demo data set.
void loadDemo(AppStore& store);

// Lands in demo mode when asked for (the start document's query demo=1, or
// "vorna.demo" holding "1"), else resumes a stored session, else onboarding.
Task<void> boot(AppStore& store, KeyValueBackend& settings, Lifecycle& lifecycle, bool demoQuery);

// The start sequence once the page is up: theme first, then boot.
Task<void> startClient(AppStore& store, KeyValueBackend& settings, Lifecycle& lifecycle,
                       bool demoQuery);

}  // namespace vorna
