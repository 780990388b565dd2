#pragma once
// The launcher back end: settings, state, commands, sync job, watchers and game start.

#include "orvane/backend/app_state.hpp"
#include "orvane/backend/commands.hpp"
#include "orvane/backend/dispatcher.hpp"
#include "orvane/backend/events.hpp"
#include "orvane/backend/manifest_fetch.hpp"
#include "orvane/backend/payloads.hpp"
#include "orvane/backend/settings.hpp"
#include "orvane/backend/sync_job.hpp"
#include "orvane/backend/watchers.hpp"
