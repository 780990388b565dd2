#pragma once
// The patch engine: release model, verification, sources, download, sync pass, bootstrap.

#include "orvane/bootstrap.hpp"
#include "orvane/download.hpp"
#include "orvane/error.hpp"
#include "orvane/hashing.hpp"
#include "orvane/install.hpp"
#include "orvane/manifest.hpp"
#include "orvane/paths.hpp"
#include "orvane/plan.hpp"
#include "orvane/signature.hpp"
#include "orvane/source.hpp"
#include "orvane/state.hpp"
#include "orvane/sync.hpp"
#include "orvane/version.hpp"
