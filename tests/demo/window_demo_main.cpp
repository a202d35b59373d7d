// Shows the progress window as the updater drives it, for a look in a real terminal: a copy and
// a reflection of a table, row by row, then the window is removed.
//   tmu_window_demo [rows] [milliseconds per row] [hold milliseconds at the end]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "ui/progress_window.h"

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 500;
  const int delayMs = argc > 2 ? std::atoi(argv[2]) : 4;
  const int holdMs = argc > 3 ? std::atoi(argv[3]) : 0;
  auto platform = tmu::CreateSystemPlatform();
  auto window = tmu::CreateSystemProgressWindow(*platform);

  std::printf("window demo: %d rows\n", rows);
  std::fflush(stdout);
  window->Load();
  window->Show();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  const char* stages[][2] = {{"料金所マスター更新中 (1/2)", "料金所テーブル更新中"},
                             {"利用履歴更新中 (2/2)", "利用履歴テーブル更新中"}};
  for (const auto& stage : stages) {
    window->SetCaption(stage[0]);
    window->SetMin(0);
    window->SetMax(static_cast<float>(rows));
    for (int i = 1; i <= rows; ++i) {
      window->SetValue(static_cast<float>(i));
      window->SetStatusText(std::string(stage[1]) + " ... " + std::to_string(i) + "/" +
                            std::to_string(rows) + "件");
      tmu::DoEvents(*platform, *window);
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
  window->Unload();
  std::printf("window demo: done\n");
  return 0;
}
