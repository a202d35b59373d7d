// The errors the stand-in engine reports as the Jet provider and ADO report them: the numbers, and
// each fixed error as its number with its description. The descriptions that name a file or a
// table are made where the engine knows them.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "database/engine.h"

namespace tmu::db {

// Error numbers in the style of the provider's HRESULTs.
constexpr int kErrGeneral = -2147467259;              // E_FAIL
constexpr int kErrBadConnectionString = -2147217805;  // DB_E_BADCONNECTIONSTRING
constexpr int kErrProperty = -2147217887;             // DB_E_ERRORSOCCURRED
constexpr int kErrProviderNotFound = 3706;            // adErrProviderNotFound
constexpr int kErrPassword = -2147217843;             // DB_SEC_E_AUTH_FAILED
constexpr int kErrNoSuchTable = -2147217865;          // DB_E_NOTABLE
constexpr int kErrSyntax = -2147217900;               // DB_E_ERRORSINCOMMAND
constexpr int kErrTooFewParameters = -2147217904;     // DB_E_PARAMNOTOPTIONAL
constexpr int kErrIntegrity = -2147217873;            // DB_E_INTEGRITYVIOLATION

// An error whose description never changes.
struct JetError {
  std::int32_t number;
  const char* description;
  VbError Error() const { return VbError(number, description); }
};

inline constexpr JetError kProviderNotFound{
    kErrProviderNotFound,
    "プロバイダが見つかりません。正しくインストールされていない可能性があります。"};
inline constexpr JetError kWrongPassword{kErrPassword, "パスワードが無効です。"};
inline constexpr JetError kCannotSetPassword{kErrGeneral,
                                             "データベースのパスワードを設定できません。"};
inline constexpr JetError kCannotComputeVerifier{kErrGeneral,
                                                 "パスワードの検証値を計算できません。"};
inline constexpr JetError kNoTransaction{kErrGeneral, "トランザクションが開始されていません。"};

// A file that is no sound database, named as the system writes its paths.
inline VbError DamagedDatabase(const std::string& file) {
  return VbError(
      kErrGeneral,
      "データベース '" + file + "' は修復する必要があるか、データベース ファイルではありません。");
}

// A file opened for writing that cannot be written (read-only, or no permission to write):
// Jet's provider opens read/write by default and fails at the open of such a file with its
// error 3051, reported as E_FAIL.
inline VbError CannotOpenForWriting(const std::string& file) {
  return VbError(kErrGeneral, "Microsoft Jet データベース エンジンはファイル '" + file +
                                  "' を開けません。ほかのユーザーが排他的に開いているか、"
                                  "またはデータを表示または書き込む権限がありません。");
}

// Rows that a deletion of every row left in its table: Jet's error 3086, as E_FAIL.
inline constexpr JetError kCouldNotDelete{kErrGeneral,
                                          "指定されたテーブルから削除できませんでした。"};

// ADO's misuse errors.
inline constexpr JetError kObjectOpen{ado::kObjectOpen,
                                      "オブジェクトが開いている場合は、操作は許可されません。"};
inline constexpr JetError kObjectClosed{ado::kObjectClosed,
                                        "オブジェクトが閉じている場合は、操作は許可されません。"};
inline constexpr JetError kNoCurrentRecord{
    ado::kNoCurrentRecord,
    "BOF と EOF のいずれかが True になっているか、または現在のレコードが削除されています。"
    "要求された操作には、現在のレコードが必要です。"};
inline constexpr JetError kNotUpdatable{
    ado::kNotSupported,
    "現在の Recordset は更新をサポートしていません。プロバイダ、または選択されたロックの種類の"
    "制限である可能性があります。"};
inline constexpr JetError kArgumentsWrong{
    ado::kArgumentsWrong, "引数が間違った型、許容範囲外、または互いに競合しています。"};

}  // namespace tmu::db
