#pragma once
// The delegate types of the core whose arguments belong to other core
// folders, declared with forward declarations so that every folder names
// them alike. The classes that raise them re-export them under their own
// scope. Delegates of interface types (tabs, grid cells, painting) are
// declared by the Qt folders, not here.
#include <cstdint>
#include <optional>
#include <string>

#include "net/Delegate.h"
#include "net/EventArgs.h"

class CTcpConnection;

// Connected and closed notifications of the server client.
using CConnectionDelegate = Delegate<int(void* sender, CTcpConnection* connection)>;
// Accepting a pipe client: called with the connected handle and a flag of 0.
using CAcceptConnectionDelegate = Delegate<void*(void* handle, int flag)>;
// The logged-in user's name for a print job; empty optional when nobody is.
using CGetUsernameDelegate = Delegate<std::optional<std::u16string>()>;
// Appending a line to the log view.
using CAddLogEntryDelegate = Delegate<int(const std::u16string& line)>;
