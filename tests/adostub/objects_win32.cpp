#include "objects_win32.h"

#include <cwctype>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "database/ado/ado_value_win32.h"
#include "database/engine.h"
#include "database/source_parser.h"
#include "database/sqlite/field_rules.h"
#include "module_win32.h"
#include "platform/platform_win32.h"

namespace adostub {

namespace {

// ADO's enumeration values (CursorTypeEnum, LockTypeEnum, ObjectStateEnum, DataTypeEnum).
constexpr long adOpenUnspecified = -1;
constexpr long adOpenForwardOnly = 0;
constexpr long adOpenKeyset = 1;
constexpr long adOpenDynamic = 2;
constexpr long adOpenStatic = 3;
constexpr long adLockUnspecified = -1;
constexpr long adLockReadOnly = 1;
constexpr long adLockBatchOptimistic = 4;
constexpr long adStateClosed = 0;
constexpr long adStateOpen = 1;
constexpr long adEmpty = 0;
constexpr long adInteger = 3;
constexpr long adBSTR = 8;
constexpr long adParamInput = 1;
constexpr long adModeUnknown = 0;
// The lock limit that each successful Open of a connection starts from, until the caller sets the
// dynamic property.
constexpr long kJetMaxLocksDefault = 9500;

constexpr const wchar_t* kJetProvider = L"Microsoft.Jet.OLEDB.4.0";

// Compares letter by letter after lowering both sides, which is why texts of different length are
// ruled out first. Provider names, connection string keywords and property names are matched this
// way.
bool SameText(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  return true;
}

// Strips spaces and tabs only. For "  a b " the first kept index is 2 and the last is 4, so substr
// takes 3 characters, "a b". A text of blanks alone must return early, since substr with npos as
// its start would throw.
std::wstring Trimmed(const std::wstring& s) {
  const auto b = s.find_first_not_of(L" \t");
  if (b == std::wstring::npos) return {};
  return s.substr(b, s.find_last_not_of(L" \t") - b + 1);
}

// The Provider keyword of a connection string ("" when there is none). A value may be quoted
// with " or ' (a doubled quote inside standing for one), so that a ";" or "Provider=" inside a
// quoted password is part of the password.
std::wstring ProviderOf(const std::wstring& cs) {
  // Each turn reads one keyword and its value, then sets i just past the ";" that ends it. With
  // "Provider=X;Data Source=a.mdb" the first "=" is at 8, the value is "X" and i becomes 11; here
  // the function returns already, as the key matches.
  size_t i = 0;
  while (i < cs.size()) {
    const size_t eq = cs.find(L'=', i);
    if (eq == std::wstring::npos) break;
    const std::wstring key = Trimmed(cs.substr(i, eq - i));
    size_t j = eq + 1;
    while (j < cs.size() && (cs[j] == L' ' || cs[j] == L'\t')) ++j;
    std::wstring value;
    if (j < cs.size() && (cs[j] == L'"' || cs[j] == L'\'')) {
      const wchar_t q = cs[j++];
      for (; j < cs.size(); ++j) {
        // A quote either stands doubled, giving one quote in the value, or ends the value. From
        // "a""b" the value is a"b: the first inner quote sees its twin and skips it, the last one
        // has no twin and breaks out.
        if (cs[j] == q) {
          if (j + 1 < cs.size() && cs[j + 1] == q) {
            value += q;
            ++j;
            continue;
          }
          ++j;
          break;
        }
        value += cs[j];
      }
      // The search for ";" starts after the closing quote, so a ";" inside the quotes does not end
      // the entry. Text between the closing quote and that ";" is passed over.
      const size_t end = cs.find(L';', j);
      i = end == std::wstring::npos ? cs.size() : end + 1;
    } else {
      const size_t end = cs.find(L';', j);
      value = Trimmed(cs.substr(j, (end == std::wstring::npos ? cs.size() : end) - j));
      i = end == std::wstring::npos ? cs.size() : end + 1;
    }
    // The first Provider keyword wins. The test comes after the value has been read in full, so
    // that i is past the entry for the next turn when the key is another one.
    if (SameText(key, L"Provider")) return value;
  }
  return {};
}

// A COM reference that releases itself.
template <class T>
class Ref {
 public:
  Ref() = default;
  // Adds a reference of its own and leaves the caller's alone. Code that wraps a freshly made
  // object must therefore still release the reference that the object was made with, as
  // CreateParameter does.
  explicit Ref(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  ~Ref() { Reset(); }
  Ref(const Ref& o) : Ref(o.p_) {}
  Ref& operator=(const Ref& o) {
    // Without this test, assigning a reference to itself could release the last count and free the
    // object before AddRef is called on it.
    if (this != &o) {
      Reset();
      p_ = o.p_;
      if (p_) p_->AddRef();
    }
    return *this;
  }
  void Reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// A null out means that the caller wants no result. VariantInit overwrites what out held without
// freeing it, so out must not own a string or object at this point; PutBool and PutObject have the
// same precondition.
void PutLong(long n, VARIANT* out) {
  if (!out) return;
  ::VariantInit(out);
  out->vt = VT_I4;
  out->lVal = n;
}

void PutBool(bool b, VARIANT* out) {
  if (!out) return;
  ::VariantInit(out);
  out->vt = VT_BOOL;
  out->boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
}

// Hands an object to the caller (the caller's reference is the one made here).
void PutObject(IDispatch* d, VARIANT* out) {
  // The reference passed in is consumed in either case. Without this release, a call whose result
  // is not wanted would leave the object alive for good and keep the live count above zero.
  if (!out) {
    if (d) d->Release();
    return;
  }
  ::VariantInit(out);
  out->vt = VT_DISPATCH;
  out->pdispVal = d;
}

// A caller may send the method and property-get flags together for one expression, so either
// counts as a read. A put flag decides against it, even when a read flag comes with it.
bool IsGet(WORD flags) {
  return (flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD)) != 0 &&
         !(flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF));
}

// --- Field values by Jet type ----------------------------------------------------------------

using tmu::db::JetField;
using tmu::db::JetType;

// How ADO hands out a field of each Jet type: Field.Type (DataTypeEnum) and the VARIANT type of
// Field.Value, the Automation type of that DataTypeEnum [DATATYPE], [VALUE]. VT_EMPTY: a field
// whose value goes out as it is stored.
struct AdoType {
  JetType jet;
  VARTYPE vt;
  long dataType;
};
// Looked up by AdoTypeOf, which takes the first row with the Jet type. The VARTYPE column steers
// the conversions in both directions, so a VARTYPE added here also needs its own case in ToStored,
// or the value is kept as it was assigned and not in the converted form.
constexpr AdoType kAdoTypes[] = {
    {JetType::kByte, VT_UI1, 17},          // adUnsignedTinyInt
    {JetType::kShort, VT_I2, 2},           // adSmallInt
    {JetType::kLong, VT_I4, 3},            // adInteger
    {JetType::kSingle, VT_R4, 4},          // adSingle
    {JetType::kDouble, VT_R8, 5},          // adDouble
    {JetType::kCurrency, VT_CY, 6},        // adCurrency
    {JetType::kDateTime, VT_DATE, 7},      // adDate
    {JetType::kBoolean, VT_BOOL, 11},      // adBoolean
    {JetType::kDecimal, VT_DECIMAL, 131},  // adNumeric
    {JetType::kMemo, VT_EMPTY, 203},       // adLongVarWChar
};
AdoType AdoTypeOf(JetType t) {
  for (const AdoType& a : kAdoTypes)
    if (a.jet == t) return a;
  // The type asked for is kept in the result, while VT_EMPTY makes FromStored and ToStored pass
  // the value through without a change of type.
  return {t, VT_EMPTY, 202};  // adVarWChar: Text, and fields without a Jet type
}
VARTYPE VariantTypeOf(JetType t) {
  return AdoTypeOf(t).vt;
}

// A stored value handed out in its field's VARIANT type; a stored value that does not convert
// (the stand-in files are SQLite's, which hold anything anywhere) goes out as it is stored.
void FromStored(const tmu::Value& value, const JetField& field, VARIANT* out) {
  if (!out) return;
  // The plain conversion comes first and is already a valid answer; the typed one replaces it only
  // when it succeeds. Null stays Null whatever the field's type, and a value that already has the
  // right type is not converted again.
  FromValue(value, out);
  const VARTYPE vt = VariantTypeOf(field.type);
  if (value.IsNull() || vt == VT_EMPTY || out->vt == vt) return;
  // Converted into a separate VARIANT so that a failed conversion leaves out as it was. On success
  // the old content is freed before typed is copied over it bit by bit, and out then owns what
  // typed held, so typed is not cleared.
  VARIANT typed;
  ::VariantInit(&typed);
  if (SUCCEEDED(::VariantChangeTypeEx(&typed, out, LOCALE_INVARIANT, VARIANT_NOUSEROVERRIDE, vt))) {
    ::VariantClear(out);
    *out = typed;
  }
}

// An assigned value converted to the field's type and kept as the stand-in files keep that type
// (tools/fixture/README.md): whole numbers, True as -1, Single rounded to its precision,
// Currency and Double as numbers, a date as the text the ADO engine writes of it, a Decimal as
// its exact text. A value that does not convert is refused as the provider refuses it.
tmu::Value ToStored(const VARIANT& in, const JetField& field, const wchar_t* source) {
  const VARTYPE vt = VariantTypeOf(field.type);
  if (vt == VT_EMPTY) return ToValue(in, source);
  // Empty is stored as Null too. Without this line VariantChangeTypeEx would turn Empty into 0, or
  // False for a Yes/No field.
  if (in.vt == VT_NULL || in.vt == VT_EMPTY) return tmu::Value::Null();
  // Converts with the invariant locale, so that a text such as "1.5" means the same number
  // whatever the regional settings of the machine. The numeric, date and decimal results hold no
  // allocated memory, which is why only the default case clears t.
  VARIANT t;
  ::VariantInit(&t);
  if (FAILED(::VariantChangeTypeEx(&t, const_cast<VARIANT*>(&in), LOCALE_INVARIANT,
                                   VARIANT_NOUSEROVERRIDE, vt)))
    RaiseProvider(static_cast<HRESULT>(tmu::db::kErrProperty),  // DB_E_ERRORSOCCURRED
                  L"複数ステップの OLE DB の操作でエラーが発生しました。各 OLE DB の状態の値を"
                  L"確認してください。作業は終了しませんでした。");
  switch (t.vt) {
    case VT_NULL:
    case VT_EMPTY:
      return tmu::Value::Null();
    case VT_UI1:
      return tmu::Value(static_cast<std::int64_t>(t.bVal));
    case VT_I2:
      return tmu::Value(static_cast<std::int64_t>(t.iVal));
    case VT_I4:
      return tmu::Value(static_cast<std::int64_t>(t.lVal));
    case VT_BOOL:
      // Every value other than VARIANT_FALSE is stored as -1, so a stored True has one form only.
      return tmu::Value(static_cast<std::int64_t>(t.boolVal == VARIANT_FALSE ? 0 : -1));
    case VT_R4:
      return tmu::Value(static_cast<double>(t.fltVal));
    case VT_R8:
      return tmu::Value(t.dblVal);
    case VT_CY:
      // Currency is a 64-bit integer in units of 1/10000. An amount of 3 is held as 30000, leaves
      // no remainder and is stored as the integer 3; 12.5 is held as 125000, leaves 5000 and is
      // stored as the number 12.5.
      if (t.cyVal.int64 % 10000 == 0) return tmu::Value(t.cyVal.int64 / 10000);
      return tmu::Value(static_cast<double>(t.cyVal.int64) / 10000.0);
    case VT_DATE:
      return tmu::Value(tmu::DateText(t.date));
    case VT_DECIMAL:
      return tmu::Value(tmu::DecimalText(t.decVal));
    default:
      ::VariantClear(&t);
      return ToValue(in, source);
  }
}

// --- Connection ------------------------------------------------------------------------------

class ConnectionObject;
class RecordsetObject;

class ConnectionObject final : public Object {
 public:
  ConnectionObject() : Object(L"Connection", L"ADODB.Connection") {}
  ~ConnectionObject() override {
    // The last reference dropped while open: ADO closes the connection, and the provider
    // rolls back what is pending.
    if (IsOpen()) {
      // An exception must not leave a destructor, as that would end the process, so engine errors
      // are dropped here. Closed runs after the try block either way, and the accounting learns
      // that the connection is gone.
      try {
        if (level_ > 0) {
          cn_->RollbackTrans();
          Module::Get().TransactionEnded(this);
        }
        cn_->Close();
      } catch (...) {
      }
      Closed();
    }
  }

  // Both tests are needed: cn_ is null before the first Open, after a failed one and after Close.
  bool IsOpen() const { return cn_ && cn_->IsOpen(); }
  tmu::Connection& engine() { return *cn_; }

  // The provider's dynamic properties exist once a provider serves the connection.
  bool HasProperty(const std::wstring& name) const {
    return IsOpen() && SameText(name, L"Jet OLEDB:Max Locks Per File");
  }
  long maxLocks() const { return maxLocks_; }
  void setMaxLocks(long n) { maxLocks_ = n; }

  // Inside a transaction Jet holds a lock per row stored or deleted until the end; beyond Max
  // Locks Per File the operation fails (3052) and does nothing.
  void TakeLocks(long n) {
    // Outside a transaction nothing is counted. Inside one, with a limit of 9500 and 9400 locks
    // held, 100 more are granted and make 9500, while 101 would make 9501 and raise the error with
    // locks_ still at 9400. Callers must ask before they change any row, so that a refusal leaves
    // the data untouched.
    if (level_ == 0) return;
    if (locks_ + n > maxLocks_)
      RaiseProvider(E_FAIL,
                    L"ファイル共有のロック数が超えました。MaxLocksPerFile レジストリ "
                    L"エントリの値を大きくしてください。");
    locks_ += n;
  }

 protected:
  const std::vector<Member>& Members() const override {
    static const std::vector<Member> m{{L"ConnectionString", DISPID_VALUE},
                                       {L"Open", 1},
                                       {L"Close", 2},
                                       {L"State", 3},
                                       {L"BeginTrans", 4},
                                       {L"CommitTrans", 5},
                                       {L"RollbackTrans", 6},
                                       {L"Properties", 7},
                                       {L"Provider", 8},
                                       {L"Mode", 9}};
    return m;
  }

  void Call(DISPID id, WORD flags, const Args& args, VARIANT* result) override;

 private:
  void Open(const Args& args) {
    if (IsOpen()) RaiseAdo(err::kObjectOpen, progId());
    const std::wstring cs = args.Text(0, progId(), connectionString_.c_str());
    (void)args.Text(1, progId());  // user and password: Jet takes the database password from
    (void)args.Text(2, progId());  // the string; a workgroup user is not used
    const long options = args.Long(3, progId(), -1);
    if (options != -1 && options != 0 && options != 16) RaiseAdo(err::kInvalidArgument, progId());
    // No provider named is ADO's default, the ODBC provider, which is not installed here.
    if (!SameText(ProviderOf(cs), kJetProvider)) RaiseAdo(err::kProviderNotFound, progId());
    connectionString_ = cs;
    cn_ = Module::Get().engine().NewConnection();
    try {
      // The provider opens the file in the mode asked for: with write access, a file that
      // cannot be written fails here [KB195475].
      cn_->SetMode(static_cast<int>(mode_));
      cn_->Open(tmu::Narrow(cs), "", "", -1);
    } catch (const tmu::VbError& e) {
      cn_.reset();
      RaiseFromEngine(e, progId());
    }
    dataSource_ = tmu::Wide(tmu::db::ParseConnectionString(tmu::Narrow(cs)).dataSource);
    maxLocks_ = kJetMaxLocksDefault;
    Module::Get().ConnectionOpened(this, dataSource_);
  }

  // Shared by Close and the destructor. It frees the engine's connection and tells the accounting,
  // which ConnectionOpened was told of under the same id.
  void Closed() {
    cn_.reset();
    Module::Get().ConnectionClosed(this);
  }

  std::unique_ptr<tmu::Connection> cn_;
  std::wstring connectionString_;
  std::wstring dataSource_;
  long mode_ = adModeUnknown;  // ConnectModeEnum, kept from one opening to the next
  // Nesting depth of transactions: 0 is none, and only the step back to 0 ends the outermost one.
  int level_ = 0;
  long maxLocks_ = kJetMaxLocksDefault;
  // Locks taken since the outermost BeginTrans, raised by TakeLocks and set back to 0 when that
  // transaction ends.
  long locks_ = 0;
};

class PropertyObject final : public Object {
 public:
  PropertyObject(ConnectionObject* cn, std::wstring name)
      : Object(L"Property", L"ADODB.Property"), cn_(cn), owner_(cn), name_(std::move(name)) {}

 protected:
  const std::vector<Member>& Members() const override {
    static const std::vector<Member> m{
        {L"Value", DISPID_VALUE}, {L"Name", 1}, {L"Type", 2}, {L"Attributes", 3}};
    return m;
  }
  void Call(DISPID id, WORD flags, const Args& args, VARIANT* result) override;

 private:
  Ref<ConnectionObject> cn_;
  // The same object as cn_, which keeps it alive; this pointer must not be used once cn_ lets go.
  ConnectionObject* owner_;
  std::wstring name_;
};

class PropertiesObject final : public Object {
 public:
  explicit PropertiesObject(ConnectionObject* cn)
      : Object(L"Properties", L"ADODB.Properties"), cn_(cn), owner_(cn) {}

 protected:
  const std::vector<Member>& Members() const override {
    static const std::vector<Member> m{{L"Item", DISPID_VALUE}, {L"Count", 1}};
    return m;
  }
  void Call(DISPID id, WORD flags, const Args& args, VARIANT* result) override;

 private:
  Ref<ConnectionObject> cn_;
  ConnectionObject* owner_;
};

void ConnectionObject::Call(DISPID id, WORD flags, const Args& args, VARIANT* result) {
  switch (id) {
    case DISPID_VALUE:
      if (IsGet(flags)) return void(PutText(connectionString_, result));
      if (IsOpen()) RaiseAdo(err::kObjectOpen, progId());
      connectionString_ = args.PutAsText(progId());
      return;
    case 1:
      return Open(args);
    case 2:
      if (!IsOpen()) RaiseAdo(err::kObjectClosed, progId());
      if (level_ > 0) RaiseAdo(err::kInTransaction, progId());
      try {
        cn_->Close();
      } catch (const tmu::VbError& e) {
        RaiseFromEngine(e, progId());
      }
      Closed();
      return;
    case 3:
      return PutLong(IsOpen() ? adStateOpen : adStateClosed, result);
    case 4:
      if (!IsOpen()) RaiseAdo(err::kObjectClosed, progId());
      try {
        cn_->BeginTrans();
      } catch (const tmu::VbError& e) {
        RaiseFromEngine(e, progId());
      }
      if (++level_ == 1) locks_ = 0;
      Module::Get().TransactionBegun(this);
      return PutLong(level_, result);  // the new transaction's nesting level
    case 5:
    case 6:
      if (!IsOpen()) RaiseAdo(err::kObjectClosed, progId());
      try {
        if (id == 5)
          cn_->CommitTrans();
        else
          cn_->RollbackTrans();
      } catch (const tmu::VbError& e) {
        RaiseFromEngine(e, progId());
      }
      if (level_ > 0 && --level_ == 0) {
        locks_ = 0;
        Module::Get().TransactionEnded(this);
      }
      return;
    case 7:
      return PutObject(new PropertiesObject(this), result);
    case 8:
      return void(PutText(IsOpen() ? kJetProvider : ProviderOf(connectionString_), result));
    case 9:
      // Read/write while closed, read-only while open [MODE]; putting it then is adErrObjectOpen.
      if (IsGet(flags)) return PutLong(mode_, result);
      if (IsOpen()) RaiseAdo(err::kObjectOpen, progId());
      mode_ = args.PutAsLong(progId());
      return;
    default:
      throw Fault{DISP_E_MEMBERNOTFOUND, L"", progId()};
  }
}

void PropertiesObject::Call(DISPID id, WORD flags, const Args& args, VARIANT* result) {
  (void)flags;
  // The collection is worked out from the connection's state on each call, so a Properties object
  // taken before Open shows the property once the connection is open.
  if (id == 1) return PutLong(owner_->IsOpen() ? 1 : 0, result);
  const VARIANT* key = args.at(0);
  if (!key) RaiseAdo(err::kInvalidArgument, progId());
  std::wstring name;
  if (key->vt == VT_BSTR) {
    // The one property can be asked for by name, in any letter case, or by the index 0. Other keys
    // leave name without a match, and HasProperty then rejects them.
    name = args.Text(0, progId());
  } else if (args.Long(0, progId(), -1) == 0 && owner_->IsOpen()) {
    name = L"Jet OLEDB:Max Locks Per File";
  }
  if (!owner_->HasProperty(name)) RaiseAdo(err::kItemNotFound, progId());
  // The new object gets the name in its standard spelling, not as the caller wrote it, so that its
  // Name member reads the same however it was found.
  PutObject(new PropertyObject(owner_, L"Jet OLEDB:Max Locks Per File"), result);
}

void PropertyObject::Call(DISPID id, WORD flags, const Args& args, VARIANT* result) {
  // Tested on every call, because the caller may keep the Property object after the connection has
  // closed; even Name and Type are refused then.
  if (!owner_->HasProperty(name_)) RaiseAdo(err::kObjectClosed, progId());
  switch (id) {
    case DISPID_VALUE:
      if (IsGet(flags)) return PutLong(owner_->maxLocks(), result);
      {
        const long n = args.PutAsLong(progId());
        if (n <= 0) RaiseAdo(err::kInvalidArgument, progId());
        owner_->setMaxLocks(n);
      }
      return;
    case 1:
      return void(PutText(name_, result));
    case 2:
      return PutLong(adInteger, result);
    case 3:
      return PutLong(0x200 | 0x400, result);  // adPropRead | adPropWrite
    default:
      throw Fault{DISP_E_MEMBERNOTFOUND, L"", progId()};
  }
}

// --- Command ---------------------------------------------------------------------------------

class ParameterObject final : public Object {
 public:
  ParameterObject() : Object(L"Parameter", L"ADODB.Parameter") { ::VariantInit(&value_); }
  ~ParameterObject() override { ::VariantClear(&value_); }

  // Open to the rest of this code: CreateParameter fills these fields in, Append checks type and
  // size, and the command's Values reads type to choose the conversion.
  long type = adEmpty;
  long direction = adParamInput;
  long size = 0;
  std::wstring name;
  const VARIANT& value() const { return value_; }
  // Clearing first frees an earlier string or object and leaves Empty, which is the result when v
  // is null. VariantCopyInd follows a by-reference VARIANT, so the parameter keeps the value
  // itself and not a pointer to the caller's variable.
  void SetValue(const VARIANT* v) {
    ::VariantClear(&value_);
    if (v) ::VariantCopyInd(&value_, const_cast<VARIANT*>(v));
  }

 protected:
  const std::vector<Member>& Members() const override {
    static const std::vector<Member> m{
        {L"Value", DISPID_VALUE}, {L"Name", 1}, {L"Type", 2}, {L"Direction", 3}, {L"Size", 4}};
    return m;
  }
  void Call(DISPID id, WORD flags, const Args& args, VARIANT* result) override {
    const bool get = IsGet(flags);
    switch (id) {
      case DISPID_VALUE:
        if (get) {
          if (result) ::VariantCopy(result, &value_);
          return;
        }
        return SetValue(args.put());
      case 1:
        if (get) return void(PutText(name, result));
        name = args.PutAsText(progId());
        return;
      case 2:
        if (get) return PutLong(type, result);
        type = args.PutAsLong(progId());
        return;
      case 3:
        if (get) return PutLong(direction, result);
        direction = args.PutAsLong(progId());
        return;
      case 4:
        if (get) return PutLong(size, result);
        size = args.PutAsLong(progId());
        if (size < 0) RaiseAdo(err::kInvalidArgument, progId());
        return;
      default:
        throw Fault{DISP_E_MEMBERNOTFOUND, L"", progId()};
    }
  }

 private:
  VARIANT value_;
};

// The types whose size must be given before a parameter can be appended. adBSTR is not among them,
// although TextType counts it as text.
bool VariableLength(long type) {
  switch (type) {
    case 128:  // adBinary
    case 129:  // adChar
    case 130:  // adWChar
    case 200:  // adVarChar
    case 201:  // adLongVarChar
    case 202:  // adVarWChar
    case 203:  // adLongVarWChar
    case 204:  // adVarBinary
    case 205:  // adLongVarBinary
      return true;
    default:
      return false;
  }
}

// Chooses the parameters that are bound as text. The range 200 to 203 covers the two narrow and
// the two wide variable-length types; the binary types 128, 204 and 205 stay outside it.
bool TextType(long type) {
  return type == adBSTR || type == 129 || type == 130 || (type >= 200 && type <= 203);
}

class ParametersObject final : public Object {
 public:
  ParametersObject() : Object(L"Parameters", L"ADODB.Parameters") {}
  // In binding order. Append is the only way in and accepts nothing but ParameterObject, and the
  // command's Values relies on that for its static_cast.
  std::vector<Ref<IDispatch>> items;

 protected:
  const std::vector<Member>& Members() const override {
    static const std::vector<Member> m{
        {L"Item", DISPID_VALUE}, {L"Count", 1}, {L"Append", 2}, {L"Delete", 3}};
    return m;
  }
  void Call(DISPID id, WORD flags, const Args& args, VARIANT* result) override {
    (void)flags;
    switch (id) {
      case DISPID_VALUE: {
        // Positions count from 0. A missing argument becomes -1 and so fails the same range test
        // as an index past the end.
        const long i = args.Long(0, progId(), -1);
        if (i < 0 || static_cast<size_t>(i) >= items.size()) RaiseAdo(err::kItemNotFound, progId());
        // PutObject takes over a reference, so one is added for the caller while the collection
        // keeps its own.
        items[static_cast<size_t>(i)]->AddRef();
        return PutObject(items[static_cast<size_t>(i)].get(), result);
      }
      case 1:
        return PutLong(static_cast<long>(items.size()), result);
      case 2: {
        const VARIANT* v = args.at(0);
        auto* p = v && v->vt == VT_DISPATCH
                      ? dynamic_cast<ParameterObject*>(FromDispatch(v->pdispVal))
                      : nullptr;
        if (!p) RaiseAdo(err::kInvalidArgument, progId());
        // Append: the type must be set, and a variable-length type needs a size above zero.
        if (p->type == adEmpty || (VariableLength(p->type) && p->size <= 0))
          RaiseAdo(err::kInvalidParamInfo, progId());
        // Adds a reference of the collection's own; the caller may drop the parameter afterwards,
        // and changes to it made later still show when the command is run.
        items.emplace_back(v->pdispVal);
        return;
      }
      case 3: {
        const long i = args.Long(0, progId(), -1);
        if (i < 0 || static_cast<size_t>(i) >= items.size()) RaiseAdo(err::kItemNotFound, progId());
        items.erase(items.begin() + i);
        return;
      }
      default:
        throw Fault{DISP_E_MEMBERNOTFOUND, L"", progId()};
    }
  }
};

class CommandObject final : public Object {
 public:
  CommandObject() : Object(L"Command", L"ADODB.Command"), parameters_(new ParametersObject) {}
  // Gives up the reference that came with new. The collection lives on if the caller still holds
  // it; it has no pointer back to the command, so the two cannot keep each other alive.
  ~CommandObject() override { parameters_->Release(); }

  // The static_cast is valid because the ActiveConnection setter lets only a ConnectionObject into
  // cn_. The pointer is borrowed and lasts as long as the command holds the connection.
  ConnectionObject* connection() const {
    return cn_ ? static_cast<ConnectionObject*>(FromDispatch(cn_.get())) : nullptr;
  }
  const std::wstring& text() const { return text_; }
  // The parameters' values as the engine binds them, each converted as its type says.
  std::vector<tmu::Value> Values() const {
    std::vector<tmu::Value> values;
    for (const auto& item : parameters_->items) {
      auto* p = static_cast<ParameterObject*>(FromDispatch(item.get()));
      const VARIANT& v = p->value();
      // Null and Empty are both bound as Null, whatever the parameter's type.
      if (v.vt == VT_NULL || v.vt == VT_EMPTY) {
        values.emplace_back();
      } else if (TextType(p->type)) {
        // A text parameter is turned into a string whatever the caller assigned: the number 5 in
        // an adVarWChar parameter is bound as the text "5". With other types the value goes to the
        // engine in the type that it was assigned with.
        VARIANT t;
        ::VariantInit(&t);
        if (FAILED(
                ::VariantChangeTypeEx(&t, const_cast<VARIANT*>(&v), LOCALE_INVARIANT, 0, VT_BSTR)))
          RaiseAdo(err::kInvalidArgument, progId());
        values.push_back(ToValue(t, progId()));
        ::VariantClear(&t);
      } else {
        values.push_back(ToValue(v, progId()));
      }
    }
    return values;
  }

 protected:
  const std::vector<Member>& Members() const override {
    static const std::vector<Member> m{{L"CommandText", DISPID_VALUE},
                                       {L"ActiveConnection", 1},
                                       {L"CommandType", 2},
                                       {L"CreateParameter", 3},
                                       {L"Parameters", 4}};
    return m;
  }
  void Call(DISPID id, WORD flags, const Args& args, VARIANT* result) override {
    const bool get = IsGet(flags);
    switch (id) {
      case DISPID_VALUE:
        if (get) return void(PutText(text_, result));
        text_ = args.PutAsText(progId());
        return;
      case 1: {
        if (get) {
          if (cn_) cn_->AddRef();
          return PutObject(cn_.get(), result);
        }
        const VARIANT* v = args.put();
        // Both Empty and an object reference of Nothing detach the command from its connection.
        if (v->vt == VT_EMPTY || (v->vt == VT_DISPATCH && !v->pdispVal)) {
          cn_.Reset();
          return;
        }
        // A connection string here would make ADO open a connection of its own; the
        // updater passes its connection object.
        if (v->vt != VT_DISPATCH || !dynamic_cast<ConnectionObject*>(FromDispatch(v->pdispVal)))
          RaiseAdo(err::kInvalidArgument, progId());
        cn_ = Ref<IDispatch>(v->pdispVal);
        return;
      }
      case 2:
        if (get) return PutLong(type_, result);
        type_ = args.PutAsLong(progId());
        return;
      case 3: {
        auto* p = new ParameterObject;
        // hold takes a reference and the one from new is released, so hold alone owns the object.
        // If an argument below is refused and raises, hold frees the half-filled parameter.
        Ref<IDispatch> hold(p);
        p->Release();
        p->name = args.Text(0, progId());
        p->type = args.Long(1, progId(), adEmpty);
        p->direction = args.Long(2, progId(), adParamInput);
        p->size = args.Long(3, progId(), 0);
        if (p->size < 0) RaiseAdo(err::kInvalidArgument, progId());
        p->SetValue(args.at(4));
        // The caller's reference, added while hold still has its own; hold drops its one on
        // return. The parameter is not part of the command until the caller appends it.
        p->AddRef();
        return PutObject(p, result);
      }
      case 4:
        parameters_->AddRef();
        return PutObject(parameters_, result);
      default:
        throw Fault{DISP_E_MEMBERNOTFOUND, L"", progId()};
    }
  }

 private:
  Ref<IDispatch> cn_;
  std::wstring text_;
  long type_ = -1;
  ParametersObject* parameters_;
};

// --- Recordset -------------------------------------------------------------------------------

class RecordsetObject final : public Object {
 public:
  RecordsetObject() : Object(L"Recordset", L"ADODB.Recordset") {}
  ~RecordsetObject() override {
    // Closed here, while cn_ still holds the connection. The members are then destroyed in reverse
    // order of declaration, so rs_ goes before cn_; keep their order.
    if (IsOpen()) {
      try {
        rs_->Close();
      } catch (...) {
      }
    }
  }

  bool IsOpen() const { return rs_ && rs_->IsOpen(); }
  // Field objects remember this number and refuse to work once it has changed, so a Field from an
  // earlier opening cannot read a column of the next one.
  long generation() const { return generation_; }
  tmu::Recordset& engine() { return *rs_; }
  bool readOnly() const { return lockType_ == adLockReadOnly; }
  // A field was assigned: an edit is pending until Update, CancelUpdate or a move.
  void Edited() { editing_ = true; }

 protected:
  const std::vector<Member>& Members() const override {
    static const std::vector<Member> m{{L"Fields", DISPID_VALUE},
                                       {L"Open", 1},
                                       {L"Close", 2},
                                       {L"State", 3},
                                       {L"EOF", 4},
                                       {L"RecordCount", 5},
                                       {L"MoveFirst", 6},
                                       {L"MoveNext", 7},
                                       {L"AddNew", 8},
                                       {L"Update", 9},
                                       {L"CancelUpdate", 10},
                                       {L"CursorType", 11},
                                       {L"LockType", 12},
                                       {L"ActiveConnection", 13}};
    return m;
  }
  void Call(DISPID id, WORD flags, const Args& args, VARIANT* result) override;

 private:
  void Open(const Args& args);
  void RequireOpen() const {
    if (!IsOpen()) RaiseAdo(err::kObjectClosed, L"ADODB.Recordset");
  }

  Ref<IDispatch> cn_;  // held while open; the engine's recordset goes first
  std::unique_ptr<tmu::Recordset> rs_;
  long cursorType_ = adOpenForwardOnly;
  long lockType_ = adLockReadOnly;
  long generation_ = 0;
  // Set by AddNew and by assigning a field; cleared by Update, CancelUpdate and a move. Close is
  // refused while it is set.
  bool editing_ = false;
};

// One column, by name. The value is fetched from the engine on each read, so a Field that the
// caller keeps follows the recordset from row to row, up to the end of its opening.
class FieldObject final : public Object {
 public:
  FieldObject(RecordsetObject* rs, std::wstring name)
      : Object(L"Field", L"ADODB.Field"),
        rs_(static_cast<IDispatch*>(rs)),
        owner_(rs),
        generation_(rs->generation()),
        name_(std::move(name)) {}

 protected:
  const std::vector<Member>& Members() const override {
    static const std::vector<Member> m{{L"Value", DISPID_VALUE}, {L"Name", 1}, {L"Type", 2}};
    return m;
  }
  void Call(DISPID id, WORD flags, const Args& args, VARIANT* result) override {
    // Answered before the checks below, as the name is the object's own and can be read after the
    // recordset has closed.
    if (id == 1) return void(PutText(name_, result));
    if (id != DISPID_VALUE && id != 2) throw Fault{DISP_E_MEMBERNOTFOUND, L"", progId()};
    // A field belongs to one opening of its recordset.
    if (!owner_->IsOpen() || owner_->generation() != generation_)
      RaiseAdo(err::kObjectClosed, progId());
    try {
      const JetField field = Field();
      if (id == 2) return PutLong(AdoTypeOf(field.type).dataType, result);
      if (IsGet(flags)) return FromStored(owner_->engine().GetValueAt(position_), field, result);
      if (owner_->readOnly()) RaiseAdo(err::kFeatureNotAvailable, progId());
      // The value is converted before the engine sees it, so one that does not fit the type leaves
      // the row as it was. Edited comes last and marks an edit only if the engine took the value.
      owner_->engine().SetValueAt(position_, ToStored(*args.put(), field, progId()));
      owner_->Edited();
    } catch (const tmu::VbError& e) {
      RaiseFromEngine(e, progId());
    }
  }

 private:
  // The field's place in its opening and its Jet type, from the column's declared type; found
  // on first use, as the field belongs to one opening.
  JetField Field() {
    // The place and type cannot change within one opening, so later reads skip the lookup by name.
    // If the lookup raises, typed_ stays false and the next call tries again.
    if (!typed_) {
      tmu::Recordset& rs = owner_->engine();
      position_ = rs.FieldPosition(tmu::Narrow(name_));
      field_ = tmu::db::JetFieldOf(rs.DeclaredType(position_));
      typed_ = true;
    }
    return field_;
  }

  Ref<IDispatch> rs_;
  RecordsetObject* owner_;
  long generation_;
  std::wstring name_;
  bool typed_ = false;
  int position_ = -1;
  JetField field_;
};

class FieldsObject final : public Object {
 public:
  explicit FieldsObject(RecordsetObject* rs)
      : Object(L"Fields", L"ADODB.Fields"), rs_(static_cast<IDispatch*>(rs)), owner_(rs) {}

 protected:
  const std::vector<Member>& Members() const override {
    static const std::vector<Member> m{{L"Item", DISPID_VALUE}};
    return m;
  }
  void Call(DISPID id, WORD flags, const Args& args, VARIANT* result) override {
    (void)flags;
    if (id != DISPID_VALUE) throw Fault{DISP_E_MEMBERNOTFOUND, L"", progId()};
    const VARIANT* key = args.at(0);
    if (!key) RaiseAdo(err::kInvalidArgument, progId());
    // A closed recordset has no fields; fields are found by name (letter case aside).
    if (key->vt != VT_BSTR || !owner_->IsOpen()) RaiseAdo(err::kItemNotFound, progId());
    const std::wstring name = args.Text(0, progId());
    try {
      (void)owner_->engine().GetValue(tmu::Narrow(name));
    } catch (const tmu::VbError& e) {
      if (e.number == err::kItemNotFound) RaiseAdo(err::kItemNotFound, progId());
      // Any other refusal (no current row) concerns the value, not the field.
    }
    PutObject(new FieldObject(owner_, name), result);
  }

 private:
  Ref<IDispatch> rs_;
  RecordsetObject* owner_;
};

void RecordsetObject::Call(DISPID id, WORD flags, const Args& args, VARIANT* result) {
  const bool get = IsGet(flags);
  try {
    switch (id) {
      case DISPID_VALUE:
        return PutObject(new FieldsObject(this), result);
      case 1:
        return Open(args);
      case 2:
        RequireOpen();
        // "If an edit is in progress while in immediate update mode, calling the Close method
        // generates an error" [CLOSE].
        if (editing_) RaiseAdo(err::kIllegalOperation, progId());
        // The engine's recordset is closed and freed before the connection is released, because
        // that release may be the last one and close the connection.
        rs_->Close();
        rs_.reset();
        cn_.Reset();
        return;
      case 3:
        return PutLong(IsOpen() ? adStateOpen : adStateClosed, result);
      case 4:
        RequireOpen();
        return PutBool(rs_->Eof(), result);
      case 5:
        RequireOpen();
        // A forward-only cursor cannot tell; keyset and static cursors give the row count.
        return PutLong(cursorType_ == adOpenForwardOnly ? -1 : rs_->RecordCount(), result);
      case 6:
        RequireOpen();
        // Both BOF and EOF: an empty recordset has no first row.
        if (rs_->Eof() && cursorType_ != adOpenForwardOnly && rs_->RecordCount() == 0)
          RaiseAdo(err::kNoCurrentRecord, progId());
        rs_->MoveFirst();  // stores a pending edit first
        editing_ = false;
        return;
      case 7:
        RequireOpen();
        if (rs_->Eof()) RaiseAdo(err::kNoCurrentRecord, progId());
        rs_->MoveNext();
        editing_ = false;
        return;
      case 8:
      case 9:
      case 10:
        RequireOpen();
        // A read-only recordset refuses AddNew and Update, but CancelUpdate goes through to the
        // engine.
        if (readOnly() && id != 10) RaiseAdo(err::kFeatureNotAvailable, progId());
        if (id == 8) {
          rs_->AddNew();
          editing_ = true;
        } else if (id == 9) {
          // Comes before the store: over the limit, the row is not written and the edit stays
          // pending. The cast holds because Open puts nothing but a ConnectionObject into cn_.
          static_cast<ConnectionObject*>(FromDispatch(cn_.get()))->TakeLocks(1);
          rs_->Update();  // a refused store leaves the edit pending
          editing_ = false;
        } else {
          rs_->CancelUpdate();
          editing_ = false;
        }
        return;
      case 11:
      case 12: {
        // Both properties follow the same rule: readable at any time, assignable only while
        // closed. An assigned value is not checked here but in Open, which takes it as the default
        // for a missing argument.
        long& value = id == 11 ? cursorType_ : lockType_;
        if (get) return PutLong(value, result);
        if (IsOpen()) RaiseAdo(err::kObjectOpen, progId());
        value = args.PutAsLong(progId());
        return;
      }
      case 13:
        if (!get) RaiseAdo(err::kInvalidArgument, progId());
        // A closed recordset answers with a null object reference, which the caller sees as
        // Nothing.
        if (!IsOpen()) return PutObject(nullptr, result);
        cn_->AddRef();
        return PutObject(cn_.get(), result);
      default:
        throw Fault{DISP_E_MEMBERNOTFOUND, L"", progId()};
    }
  } catch (const tmu::VbError& e) {
    RaiseFromEngine(e, progId());
  }
}

// Collects the source and connection, checks the options, opens a separate engine recordset and
// takes it over only at the end. A failure on the way leaves this object closed with its
// CursorType and LockType unchanged.
void RecordsetObject::Open(const Args& args) {
  if (IsOpen()) RaiseAdo(err::kObjectOpen, progId());
  const VARIANT* source = args.at(0);
  const VARIANT* active = args.at(1);
  ConnectionObject* cn = nullptr;
  std::wstring text;
  std::vector<tmu::Value> parameters;
  if (source && source->vt == VT_DISPATCH) {
    // A Command as the source brings its own connection; naming one as well is an error.
    auto* cmd = dynamic_cast<CommandObject*>(FromDispatch(source->pdispVal));
    if (!cmd || active) RaiseAdo(err::kInvalidArgument, progId());
    cn = cmd->connection();
    text = cmd->text();
    parameters = cmd->Values();
  } else {
    text = args.Text(0, progId());
    if (active) {
      if (active->vt != VT_DISPATCH) RaiseAdo(err::kInvalidArgument, progId());
      cn = dynamic_cast<ConnectionObject*>(FromDispatch(active->pdispVal));
      if (!cn) RaiseAdo(err::kInvalidArgument, progId());
    }
  }
  // A Command without a connection and a plain text without one both end here with cn null, and a
  // connection that was never opened or is closed gets the same error.
  if (!cn || !cn->IsOpen()) RaiseAdo(err::kInvalidConnection, progId());
  if (text.empty()) RaiseAdo(err::kInvalidArgument, progId());

  // A missing argument falls back to the property of the same meaning, so setting CursorType
  // before Open works like passing it.
  long cursor = args.Long(2, progId(), cursorType_);
  long lock = args.Long(3, progId(), lockType_);
  const long options = args.Long(4, progId(), -1);
  // An explicit -1 does not fall back to the property; it gives ADO's own defaults, forward-only
  // and read-only. A property that was itself set to -1 is settled here too.
  if (cursor == adOpenUnspecified) cursor = adOpenForwardOnly;
  if (lock == adLockUnspecified) lock = adLockReadOnly;
  if (cursor < adOpenForwardOnly || cursor > adOpenStatic || lock < adLockReadOnly ||
      lock > adLockBatchOptimistic)
    RaiseAdo(err::kInvalidArgument, progId());
  const long kind = options == -1 ? -1 : (options & ~0xFF80L);
  if (kind != -1 && kind != 1 && kind != 2 && kind != 4 && kind != 8 && kind != 512)
    RaiseAdo(err::kInvalidArgument, progId());
  // Jet has no dynamic cursor: the provider gives a keyset cursor instead, and CursorType says
  // so once the recordset is open.
  if (cursor == adOpenDynamic) cursor = adOpenKeyset;

  // The engine's cursors: a snapshot of the keys (keyset and static), or rows read one after
  // another (forward-only).
  const int engineCursor = cursor == adOpenForwardOnly ? tmu::adOpenDynamic
                           : cursor == adOpenKeyset    ? tmu::adOpenKeyset
                                                       : tmu::adOpenStatic;
  // The engine is asked for only two kinds of locking: lock types 2, 3 and 4 all open
  // optimistically. LockType still reports the value that the caller chose.
  const int engineLock = lock == adLockReadOnly ? tmu::adLockReadOnly : tmu::adLockOptimistic;
  auto rs = Module::Get().engine().NewRecordset();
  try {
    const tmu::db::Source parsed = tmu::db::ParseSource(tmu::Narrow(text));
    // Deleting a whole table takes a lock per row, so the rows are counted before the statement
    // runs. In a transaction with no locks yet and the default limit, a table of 9500 rows passes
    // and one of 9501 is refused with nothing deleted.
    if (parsed.kind == tmu::db::Source::Kind::kDeleteAll) {
      auto rows = Module::Get().engine().NewRecordset();
      rows->Open(parsed.table, cn->engine(), 1, tmu::adLockReadOnly, -1);
      const long n = rows->RecordCount();
      rows->Close();
      cn->TakeLocks(n);
    }
    rs->OpenWithParameters(tmu::Narrow(text), parameters, cn->engine(), engineCursor, engineLock,
                           -1);
  } catch (const tmu::VbError& e) {
    RaiseFromEngine(e, progId());
  }
  // Stored after the engine has succeeded, and as the provider would report them: a caller that
  // asked for a dynamic cursor, 2, reads back keyset, 1.
  cursorType_ = cursor;
  lockType_ = lock;
  if (!rs->IsOpen()) return;  // a statement that returns no rows leaves the recordset closed
  rs_ = std::move(rs);
  // Keeps the connection object alive while rows are being read, even if the caller drops its own
  // reference.
  cn_ = Ref<IDispatch>(static_cast<IDispatch*>(cn));
  ++generation_;
  editing_ = false;
}

}  // namespace

// The caller owns the one reference that the object is made with and must release it; the same
// holds for NewRecordset and NewCommand.
IDispatch* NewConnection() {
  return new ConnectionObject;
}
IDispatch* NewRecordset() {
  return new RecordsetObject;
}
IDispatch* NewCommand() {
  return new CommandObject;
}

}  // namespace adostub
