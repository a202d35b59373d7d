// The database engine the updater relies on, shaped after ADO: a connection, a recordset and a
// value. Two engines implement it: the SQLite stand-in on every platform and ADO (Jet 4.0) in the
// Windows release. Every failure is thrown as VbError (negative numbers for the engine's own
// failures, positive ADO-style numbers for misuse); no error text carries a password or the
// connection string.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "database/value.h"

namespace tmu {

// ADO enumeration values the updater and the engines pass.
constexpr int adOpenKeyset = 1;
constexpr int adOpenDynamic = 2;
constexpr int adOpenStatic = 3;
constexpr int adLockUnspecified = -1;
constexpr int adLockReadOnly = 1;
constexpr int adLockOptimistic = 3;
constexpr int adConnectUnspecified = -1;
constexpr int adCmdUnspecified = -1;
constexpr int adModeUnknown = 0;
constexpr int adModeRead = 1;
constexpr int adModeWrite = 2;
constexpr int adModeReadWrite = 3;
constexpr int adModeShareDenyWrite = 8;
constexpr int adModeShareDenyNone = 16;

// ADO-style error numbers for misuse.
namespace ado {
constexpr int kArgumentsWrong = 3001;   // adErrInvalidArgument
constexpr int kNoCurrentRecord = 3021;  // BOF or EOF is True
constexpr int kNotSupported = 3251;     // the recordset does not support this update
constexpr int kItemNotFound = 3265;     // unknown field name
constexpr int kObjectClosed = 3704;     // operation not allowed when closed
constexpr int kObjectOpen = 3705;       // operation not allowed when open
}  // namespace ado

class Connection {
 public:
  virtual ~Connection() = default;
  virtual void Open(const std::string& connectionString, const std::string& userId,
                    const std::string& password, int options) = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  // ADO's Mode, set while the connection is closed; it holds for the next Open. With write
  // access asked for (adModeWrite), Open fails unless the file can be written: no file opens
  // read-only behind the caller's back, to fail only at its first store.
  virtual void SetMode(int mode) = 0;
  virtual void BeginTrans() = 0;
  virtual void CommitTrans() = 0;
  virtual void RollbackTrans() = 0;
};

class Recordset {
 public:
  virtual ~Recordset() = default;
  // source: a table name, "DELETE * FROM <table>;", or one of the SELECT forms the updater uses.
  virtual void Open(const std::string& source, Connection& connection, int cursorType, int lockType,
                    int options) = 0;
  // The same with "?" placeholders in the source bound to parameters, in order (the ADO Command
  // with Parameters). Each parameter is compared as the engine compares a literal of its type.
  virtual void OpenWithParameters(const std::string& source, const std::vector<Value>& parameters,
                                  Connection& connection, int cursorType, int lockType,
                                  int options) = 0;
  virtual bool IsOpen() const = 0;
  virtual bool Eof() const = 0;
  // With a static cursor, the row count of the result; -1 where the cursor cannot tell.
  virtual long RecordCount() const = 0;
  virtual void MoveFirst() = 0;
  virtual void MoveNext() = 0;
  virtual Value GetValue(const std::string& field) const = 0;
  virtual void SetValue(const std::string& field, const Value& value) = 0;
  // The row loops name the same fields in every row: a name is resolved to a position once per
  // recordset, and the calls by position skip the lookup of the name. An unknown name fails as
  // GetValue and SetValue fail, at the latest on its first use. The defaults go through the name,
  // for an engine that has nothing faster. The value returned by reference stays valid until the
  // next call on the recordset.
  virtual int FieldPosition(const std::string& field) {
    names_.push_back(field);
    return static_cast<int>(names_.size() - 1);
  }
  virtual const Value& GetValueAt(int position) const {
    scratch_ = GetValue(names_.at(static_cast<size_t>(position)));
    return scratch_;
  }
  virtual void SetValueAt(int position, const Value& value) {
    SetValue(names_.at(static_cast<size_t>(position)), value);
  }
  // The field's type as the engine's table declares it, for a stand-in that hands out values
  // by type ("" where the engine cannot tell).
  virtual std::string DeclaredType(int position) const {
    (void)position;
    return {};
  }
  virtual void AddNew() = 0;
  virtual void Update() = 0;
  virtual void CancelUpdate() = 0;
  virtual void Close() = 0;

  // Given before Open: whether a numeric text can make the row that holds it in a field change.
  // A static cursor that selects by "IsNumeric(field) = True" may then mark each row it selects
  // by whether one of those fields holds a numeric text the test accepts or a number, and
  // RowMayChange tells the current row's mark, so that a loop can pass over a row it would
  // only read. The test is called while the cursor opens, and what it throws fails the open.
  // Without marks (another cursor, an engine that keeps none, as ADO's) every row may change.
  virtual void SetChangeTest(std::function<bool(std::string_view text)> mayChange) {
    (void)mayChange;
  }
  virtual bool RowMayChange() const { return true; }

 private:
  std::vector<std::string> names_;  // the defaults' positions
  mutable Value scratch_;
};

class Engine {
 public:
  virtual ~Engine() = default;
  virtual std::unique_ptr<Connection> NewConnection() = 0;
  virtual std::unique_ptr<Recordset> NewRecordset() = 0;
  // A database file has just been deleted (its path as the file system names it): the engine
  // removes what it keeps beside such a file, which no later open could use. Jet removes its
  // lock file itself when the last user closes.
  virtual void DatabaseDeleted(const std::string& nativePath) { (void)nativePath; }
  // Writes a whole copy of the database at `from` into the new file `to` (native paths), on disk
  // when it returns, including what the engine keeps beside the file; false when a plain copy of
  // the file is the whole database (Jet's .ldb holds only locks), which the caller then makes.
  virtual bool CopyDatabase(const std::string& from, const std::string& to) {
    (void)from, (void)to;
    return false;
  }
  // From now on the engine's error texts name the file opened at `opened` (a native path) as
  // `shown`: a per-user copy is shown by the path the user knows.
  virtual void ShowPathAs(const std::string& opened, const std::string& shown) = 0;
};

}  // namespace tmu
