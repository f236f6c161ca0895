/*
 * Hangs a listener on the event log's row insertions and writes each new entry to the stream as a
 * line of UTF-8. The listener carries the handle of its own connection, so that the first failed
 * write can detach it.
 */
#include "host/LogMirror.h"

#include <QMetaObject>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/SystemLog.h"
#include "ui/EventLog.h"

namespace host {

bool LogMirrorRequested() {
  const char* value = std::getenv("VEXA_LOG_STDERR");
  // Only the exact text "1" counts; "true", "01" and an unset variable do not.
  return value && std::strcmp(value, "1") == 0;
}

void MirrorEventLog(CEventLog& log, std::FILE* stream) {
  // The handle exists only once connect returns, yet the lambda needs it. Both share this object,
  // which is captured empty and filled by the assignment.
  auto connection = std::make_shared<QMetaObject::Connection>();
  *connection = QObject::connect(&log, &QAbstractItemModel::rowsInserted, &log,
                                 [&log, stream, connection](const QModelIndex&, int first, int last) {
                                   // Qt gives an inclusive range: first 4 and last 6 means three
                                   // lines.
                                   for (int row = first; row <= last; ++row) {
                                     const CLogEntry& entry = log.Entries()[static_cast<size_t>(row)];
                                     const QByteArray line = (CEventLog::FormatTime(entry.time) +
                                                              QStringLiteral("  ") + entry.text + QLatin1Char('\n'))
                                                                 .toUtf8();
                                     if (std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stream) !=
                                             static_cast<size_t>(line.size()) ||
                                         std::fflush(stream) != 0) {
                                       // Detached before the warning is logged, so one failure
                                       // gives one warning; the remaining rows of this batch are
                                       // dropped.
                                       QObject::disconnect(*connection);
                                       platform::WriteSystemLog(platform::LogLevel::kWarning,
                                                                "the event log can no longer be copied to its stream");
                                       return;
                                     }
                                   }
                                 });
}

}  // namespace host
