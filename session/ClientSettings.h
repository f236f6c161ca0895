#pragma once
// The limits every server client is held to (protocol/ClientLimits.h), as
// the configuration's Network section sets them. The program applies them
// once the settings are loaded, before it makes the session.
//
//   SetClientLimits(ClientLimitsOf(GetSettings().Network));
//
// A pure function of its argument.
#include "protocol/ClientLimits.h"
#include "settings/Sections.h"

CClientLimits ClientLimitsOf(const CNetworkSettings& network);
