#pragma once
// The limits every server client is held to (protocol/ClientLimits.h), as
// the configuration's Network section sets them. The program applies them
// once the settings are loaded, before it makes the session.
//
//   SetClientLimits(ClientLimitsOf(GetSettings().Network));
//   options.outbox = OutboxOptionsOf(GetSettings().Network);
//
// Pure functions of their argument.
#include "protocol/ClientLimits.h"
#include "session/JobOutbox.h"
#include "settings/Sections.h"

CClientLimits ClientLimitsOf(const CNetworkSettings& network);
// The outbox's switch, bounds and the EndDoc wait (out-of-range values
// brought into range); the folder is left to its default.
OutboxOptions OutboxOptionsOf(const CNetworkSettings& network);
