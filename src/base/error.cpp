#include "base/error.h"

#include <exception>
#include <new>
#include <stdexcept>

namespace tmu {
namespace rt {

const char* Description(std::int32_t number) {
  switch (number) {
    case kInvalidCall:
      return "プロシージャの呼び出し、または引数が不正です。";
    case kOverflow:
      return "オーバーフローしました。";
    case kOutOfMemory:
      return "メモリが不足しています。";
    case kTypeMismatch:
      return "型が一致しません。";
    case kFileNotFound:
      return "ファイルが見つかりません。";
    case kDeviceIO:
      return "デバイス I/O エラーです。";
    case kFileAlreadyExists:
      return "既に同名のファイルが存在しています。";
    case kDiskFull:
      return "ディスクの空き容量が不足しています。";
    case kTooManyFiles:
      return "ファイルが多すぎます。";
    case kPermissionDenied:
      return "書き込みできません。";
    case kPathFileAccess:
      return "パス名が無効です。";
    case kPathNotFound:
      return "パスが見つかりません。";
    case kObjectNotSet:
      return "オブジェクト変数または With ブロック変数が設定されていません。";
    case kInvalidUseOfNull:
      return "Null の使い方が不正です。";
    default:
      return "";
  }
}

VbError Error(std::int32_t number) {
  return VbError(number, Description(number));
}

void Raise(std::int32_t number) {
  throw Error(number);
}

}  // namespace rt

VbError CurrentError(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const ProgramEnded&) {
    throw;
  } catch (const VbError& err) {
    return err;
  } catch (const std::bad_alloc&) {
    return rt::Error(rt::kOutOfMemory);
  } catch (const std::overflow_error&) {
    return rt::Error(rt::kOverflow);
  } catch (const std::exception& ex) {
    return VbError(rt::kInvalidCall,
                   std::string(rt::Description(rt::kInvalidCall)) + " " + ex.what());
  } catch (...) {
    return rt::Error(rt::kInvalidCall);
  }
}

}  // namespace tmu
