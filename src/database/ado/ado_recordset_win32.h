// ADO's Recordset as the engine's recordset; a parameterised source goes through a Command.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "database/ado/ado_dispatch_win32.h"
#include "database/engine.h"
#include "database/value.h"

namespace tmu::adoclient {

class AdoRecordset final : public Recordset {
 public:
  explicit AdoRecordset(Session& session);
  ~AdoRecordset() override;
  AdoRecordset(const AdoRecordset&) = delete;
  AdoRecordset& operator=(const AdoRecordset&) = delete;

  void Open(const std::string& source, Connection& connection, int cursorType, int lockType,
            int options) override;
  void OpenWithParameters(const std::string& source, const std::vector<Value>& parameters,
                          Connection& connection, int cursorType, int lockType,
                          int options) override;

  bool IsOpen() const override;
  bool Eof() const override;
  // The row loops read the count once per row for their status line. A static cursor is a
  // snapshot: its count changes only through rows it adds itself, so it is asked once per
  // opening and again after an AddNew.
  long RecordCount() const override;
  void MoveFirst() override;
  void MoveNext() override;

  Value GetValue(const std::string& field) const override;
  void SetValue(const std::string& field, const Value& value) override;
  // By position: the Field object is found by its name once per opening, on first use (so an
  // unknown name fails there, as by name), and no name is hashed per row.
  int FieldPosition(const std::string& field) override;
  const Value& GetValueAt(int position) const override;
  void SetValueAt(int position, const Value& value) override;

  void AddNew() override;
  void Update() override;
  void CancelUpdate() override;
  void Close() override;

  // The program ends: an open recordset is closed and every object of it released.
  void Abandon() noexcept;

 private:
  struct Position {
    std::string name;
    const Dispatch* field;  // in fieldByName_, while this opening lasts
    Value value;            // the last value read through it
  };

  // A Field object follows the current row, so one per name serves the whole opening; the
  // Fields collection is asked once per opening.
  const Dispatch& Field(const std::string& name) const;
  Position& At(int position) const;
  const Dispatch& FieldAt(Position& p) const;
  // An added row is stored or cancelled: the count is asked again.
  void Added();
  void Forget() noexcept;

  Session& session_;
  Dispatch rs_;
  mutable Dispatch fields_;
  mutable std::unordered_map<std::string, Dispatch> fieldByName_;
  mutable std::vector<Position> positions_;
  bool static_ = false;      // opened with a static cursor
  bool adding_ = false;      // an AddNew not yet stored or cancelled
  mutable long count_ = -1;  // its RecordCount once asked, -1 when not
};

}  // namespace tmu::adoclient
