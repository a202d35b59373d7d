// A platform for tests: real files (through the system platform), recorded message boxes with
// scripted answers and a settings map. The program ends in tests as it does for the user: by
// ProgramEnded, which Main turns into its exit status.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "platform/platform.h"

namespace tmu::test {

struct Box {
  std::string prompt;
  std::string title;
  int style = 0;
  int answer = 0;
};

class TestPlatform : public Platform {
 public:
  TestPlatform() : system_(CreateSystemPlatform()) {}

  std::string ownFolder = "/nonexistent";
  std::string baseName = "TollMasterUpdate";
  bool anotherInstance = false;
  std::map<std::tuple<std::string, std::string, std::string>, std::string> settings;
  std::deque<int> answers;  // answers to Yes/No boxes in order; none left means No
  std::vector<Box> boxes;
  std::vector<std::string> deleted;
  std::vector<std::string> settingsRead;  // "app/section/key"
  int doEventsCalls = 0;
  int boxFailures = 0;  // the next n boxes raise instead of showing
  std::string programFilesX86 = "C:\\Program Files (x86)";
  // Windows' file virtualization as the tests set it: a path's per-user copy, by the path.
  std::map<std::string, VirtualStore> virtualStores;
  // Write access as a test decides it (root may write any file); unlisted paths are probed.
  std::map<std::string, WriteAccess> writeAccess;
  std::vector<std::string> copied;  // "from -> to" of CopyFileDurably
  // Runs as each box is shown, while the program waits on it.
  std::function<void(const Box&)> whileShown;

  std::string OwnFolder() override { return ownFolder; }
  std::string ProgramBaseName() override { return baseName; }
  bool AnotherInstanceRunning() override { return anotherInstance; }
  bool FileOpensForReading(const std::string& path) override {
    return system_->FileOpensForReading(path);
  }
  void DeleteFile(const std::string& path) override {
    system_->DeleteFile(path);
    deleted.push_back(path);
  }
  std::string GetSetting(const std::string& app, const std::string& section,
                         const std::string& key) override {
    settingsRead.push_back(app + "/" + section + "/" + key);
    auto it = settings.find({app, section, key});
    return it == settings.end() ? std::string() : it->second;
  }
  int MessageBox(const std::string& prompt, const std::string& title, int style) override {
    if (boxFailures > 0) {
      --boxFailures;
      throw VbError(-2147024888, "box failed");
    }
    int answer = mb::kIdOk;
    if ((style & 0x0F) == mb::kYesNo) {
      answer = answers.empty() ? mb::kIdNo : answers.front();
      if (!answers.empty()) answers.pop_front();
    }
    boxes.push_back({prompt, title, style, answer});
    if (whileShown) whileShown(boxes.back());
    return answer;
  }
  void DoEvents() override { ++doEventsCalls; }
  std::string NativePath(const std::string& path) override { return system_->NativePath(path); }
  std::string ProgramFilesX86Folder() override { return programFilesX86; }
  VirtualStore VirtualStoreOf(const std::string& path) override {
    auto it = virtualStores.find(path);
    return it == virtualStores.end() ? VirtualStore{} : it->second;
  }
  std::optional<FileIdentity> IdentityOf(const std::string& path) override {
    return system_->IdentityOf(path);
  }
  bool FileExists(const std::string& path) override { return system_->FileExists(path); }
  WriteAccess ProbeWriteAccess(const std::string& path) override {
    auto it = writeAccess.find(path);
    return it == writeAccess.end() ? system_->ProbeWriteAccess(path) : it->second;
  }
  void CreateFolders(const std::string& folder) override { system_->CreateFolders(folder); }
  void CopyFileDurably(const std::string& from, const std::string& to) override {
    copied.push_back(from + " -> " + to);
    system_->CopyFileDurably(from, to);
  }
  void RenameFileDurably(const std::string& from, const std::string& to) override {
    system_->RenameFileDurably(from, to);
  }
  std::unique_ptr<TemporaryFile> OpenTemporaryFile() override {
    return system_->OpenTemporaryFile();
  }

 private:
  std::unique_ptr<Platform> system_;
};

}  // namespace tmu::test
