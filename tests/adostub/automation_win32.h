// The automation side of the stand-in ADO server: a hand-written IDispatch over a table of member
// names (no type library), arguments read the way automation passes them, and ADO's way of
// reporting a failure (DISP_E_EXCEPTION with EXCEPINFO filled, and the same error through
// SetErrorInfo).
#pragma once

#include "platform/win32_api.h"
// The COM and automation declarations need the types of windows.h first.
#include <oleauto.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "database/value.h"

namespace adostub {

// A failure as the server reports it: the HRESULT, its text and the component that raised it.
struct Fault {
  HRESULT hr;
  std::wstring description;
  std::wstring source;
};

// ADO's own errors (ErrorValueEnum): HRESULT 0x800A0000 | number, source the object's ProgID.
[[noreturn]] void RaiseAdo(int number, const wchar_t* objectSource);
// A failure of the Jet provider: a negative HRESULT with Jet's text.
[[noreturn]] void RaiseProvider(HRESULT hr, const std::wstring& description);
// An error of the SQLite engine underneath, as ADO or Jet reports the same case.
Fault EngineFault(const tmu::VbError& e, const wchar_t* objectSource);
[[noreturn]] void RaiseFromEngine(const tmu::VbError& e, const wchar_t* objectSource);

// ADO's ErrorValueEnum numbers the server raises.
namespace err {
constexpr int kInvalidArgument = 3001;      // adErrInvalidArgument
constexpr int kNoCurrentRecord = 3021;      // adErrNoCurrentRecord
constexpr int kIllegalOperation = 3219;     // adErrIllegalOperation
constexpr int kInTransaction = 3246;        // adErrInTransaction
constexpr int kFeatureNotAvailable = 3251;  // adErrFeatureNotAvailable
constexpr int kItemNotFound = 3265;         // adErrItemNotFound
constexpr int kObjectClosed = 3704;         // adErrObjectClosed
constexpr int kObjectOpen = 3705;           // adErrObjectOpen
constexpr int kProviderNotFound = 3706;     // adErrProviderNotFound
constexpr int kInvalidParamInfo = 3708;     // adErrInvalidParamInfo
constexpr int kInvalidConnection = 3709;    // adErrInvalidConnection
}  // namespace err

// The text of one of the numbers above.
const wchar_t* AdoText(int number);

struct Member {
  const wchar_t* name;
  DISPID id;
};

// The arguments of one call, in the order of the member's declaration (automation passes them
// last first), each by-reference VARIANT followed to its value.
class Args {
 public:
  explicit Args(const DISPPARAMS& p);
  size_t size() const { return args_.size(); }
  // nullptr for an argument left out (beyond the count, or VT_ERROR DISP_E_PARAMNOTFOUND).
  const VARIANT* at(size_t i) const;
  // The value of a property put (the named argument DISPID_PROPERTYPUT).
  const VARIANT* put() const { return put_; }

  std::wstring Text(size_t i, const wchar_t* source, const wchar_t* fallback = L"") const;
  long Long(size_t i, const wchar_t* source, long fallback) const;
  std::wstring PutAsText(const wchar_t* source) const;
  long PutAsLong(const wchar_t* source) const;

 private:
  std::vector<const VARIANT*> args_;
  const VARIANT* put_ = nullptr;
};

std::wstring TextOf(const VARIANT& v, const wchar_t* source);
long LongOf(const VARIANT& v, const wchar_t* source);

// The value a VARIANT holds as the SQLite engine stores it; throws Fault (3001) for one it
// cannot hold.
tmu::Value ToValue(const VARIANT& v, const wchar_t* source);
// A field value as Jet hands it over: Null, Long, Double or String.
void FromValue(const tmu::Value& value, VARIANT* out);
HRESULT PutText(const std::wstring& s, VARIANT* out);

// The server's private handle on its own objects behind an IDispatch that a client passes back.
// {7C6A1F3E-5B2D-4E11-9A70-2D5B8C1E0F41}
extern const IID IID_StubObject;

class Object : public IDispatch, public ISupportErrorInfo {
 public:
  // className names the object in the accounting and the fault variable ("Recordset").
  Object(const wchar_t* className, const wchar_t* progId);
  virtual ~Object();
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // IDispatch
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                          DISPID* ids) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* info, UINT* argError) override;
  // ISupportErrorInfo
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override;

  const wchar_t* className() const { return className_; }
  const wchar_t* progId() const { return progId_; }

 protected:
  virtual const std::vector<Member>& Members() const = 0;
  // One call; flags as passed (DISPATCH_METHOD, DISPATCH_PROPERTYGET, DISPATCH_PROPERTYPUT,
  // DISPATCH_PROPERTYPUTREF). Throws Fault; result may be nullptr.
  virtual void Call(DISPID id, WORD flags, const Args& args, VARIANT* result) = 0;

 private:
  const wchar_t* MemberName(DISPID id) const;
  HRESULT Report(const Fault& f, VARIANT* result, EXCEPINFO* info);

  LONG refs_ = 1;
  const wchar_t* className_;
  const wchar_t* progId_;
};

// The object behind an IDispatch of this server, or nullptr.
Object* FromDispatch(IUnknown* p);

}  // namespace adostub
