/*
 * Keeps the logon history as a keyless list of one record, streamed with the properties below.
 * Load and Save read and write "logon.dat" in the client path, catching std::exception and
 * reporting failures rather than passing them on. SetLogon and GetLastLogon both take the list
 * lock, so a reader sees either the old record or the new one.
 */
#include "core/refdata/UserLogon.h"

#include <exception>

#include "core/diag/ClientPath.h"
#include "core/diag/Trace.h"
#include "core/store/ObjStream.h"
#include "platform/Files.h"

namespace vorn {

const TStreamClass& TUserLogon::Class() {
  static const TStreamClass& description =
      MakeStreamClass<TUserLogon>("TUserLogon", &TStreamable::Class(),
                                  TPropertyTable<TUserLogon>()
                                      .Integer("Sequence", &TUserLogon::Sequence)
                                      .String("UserName", &TUserLogon::UserName)
                                      .Integer("LastDate", &TUserLogon::LastDate)
                                      .String("DBSequence", &TUserLogon::DBSequence)
                                      .String("RefSequence", &TUserLogon::RefSequence)
                                      .String("DBIdentifier", &TUserLogon::DBIdentifier));
  return description;
}

TUserLogonQ::TUserLogonQ() : TIndexListOf<TUserLogon>("User Logon", &TUserLogon::Class()) {
  SetOwnsObjects(true);
}

// False when the file cannot be opened; a read that is not whole is reported as a damaged store
// with an empty reason, an exception with its message.
bool TUserLogonQ::Load() {
  const std::string path = GetClientPath() + kLogonFileName;
  TStream stream;
  if (!OpenStoreFile(path, stream)) return false;
  try {
    if (LoadFromStream(stream, true)) return true;
    ReportDamagedStore(path, "");
  } catch (const std::exception& e) {
    WriteTraceLine(path + " not loaded: " + e.what());
    ReportDamagedStore(path, e.what());
  }
  return false;
}

// The whole list is built in memory first; the failure text comes from SaveToFile or from an
// exception, and either way the save is reported with its consequence for the next logon.
bool TUserLogonQ::Save() {
  const std::string path = GetClientPath() + kLogonFileName;
  std::string failure;
  try {
    TStream stream;
    WriteStoreHeader(stream);
    SaveToStream(stream);
    if (stream.SaveToFile(path, &failure)) return true;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  ReportFailedSave(path, failure,
                   "the next logon resumes from an earlier point or downloads everything");
  return false;
}

// Clear and Add run under one lock, so GetLastLogon never sees the list empty between them.
void TUserLogonQ::SetLogon(std::shared_ptr<TUserLogon> logon) {
  TIndexListLock guard(*this);
  Clear();
  Add(std::move(logon));
}

std::shared_ptr<TUserLogon> TUserLogonQ::GetLastLogon() const {
  TIndexListLock guard(*this);
  return Count() > 0 ? At(0) : nullptr;
}

}  // namespace vorn
