#pragma once
// The launcher back end: settings, state, commands, sync job, watchers and game start.

#include "orvane/app_state.hpp"
#include "orvane/commands.hpp"
#include "orvane/dispatcher.hpp"
#include "orvane/events.hpp"
#include "orvane/manifest_fetch.hpp"
#include "orvane/settings.hpp"
#include "orvane/sync_job.hpp"
#include "orvane/watchers.hpp"
