#pragma once
// The patch engine's public surface: release model, verification, sources, download, sync pass,
// bootstrap. Everything else lives in engine/src.

#include "orvane/engine/bootstrap.hpp"
#include "orvane/engine/download.hpp"
#include "orvane/engine/error.hpp"
#include "orvane/engine/hashing.hpp"
#include "orvane/engine/install_folder.hpp"
#include "orvane/engine/install_lock.hpp"
#include "orvane/engine/manifest.hpp"
#include "orvane/engine/paths.hpp"
#include "orvane/engine/signature.hpp"
#include "orvane/engine/source.hpp"
#include "orvane/engine/state.hpp"
#include "orvane/engine/sync.hpp"
#include "orvane/engine/version.hpp"
