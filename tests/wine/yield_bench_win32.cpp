// For the Windows benchmark (scripts/bench-wine.sh): what the row loops' yield costs through the
// real progress window and message pump. Runs a pass of ROWS rows whose own work takes ROW_US
// microseconds each (a busy wait, standing in for the database calls of a row), once with the
// yield of every row (Value, status text, DoEvents) and once without, and prints both times and
// the yield's share of the pass with it.
//
//   tmu_yield_bench ROWS ROW_US
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "platform/win32_api.h"
#include "ui/progress_window.h"

namespace {

double Seconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to, const LARGE_INTEGER& freq) {
  return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(freq.QuadPart);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tmu_yield_bench ROWS ROW_US\n");
    return 2;
  }
  const long rows = std::atol(argv[1]);
  const double rowUs = std::atof(argv[2]);
  LARGE_INTEGER freq;
  ::QueryPerformanceFrequency(&freq);
  const auto rowTicks = static_cast<LONGLONG>(rowUs * static_cast<double>(freq.QuadPart) / 1e6);

  auto platform = tmu::CreateSystemPlatform();
  auto window = tmu::CreateSystemProgressWindow(*platform);
  window->Load();
  window->Show();
  window->SetCaption("ZEPHYX3 料金所マスターの内容を履歴に反映しています...");

  const auto pass = [&](bool yield) {
    window->SetMin(0);
    window->SetMax(static_cast<float>(rows));
    LARGE_INTEGER start, now;
    ::QueryPerformanceCounter(&start);
    for (long n = 1; n <= rows; ++n) {
      if (yield) {
        window->SetValue(static_cast<float>(n));
        window->SetRowStatus("反映中 ... ", n, rows);
        tmu::DoEvents(*platform, *window);
      }
      LARGE_INTEGER rowStart;
      ::QueryPerformanceCounter(&rowStart);
      do ::QueryPerformanceCounter(&now);
      while (now.QuadPart - rowStart.QuadPart < rowTicks);
    }
    ::QueryPerformanceCounter(&now);
    return Seconds(start, now, freq);
  };
  const double without = pass(false);
  const double with = pass(true);
  window->Unload();
  std::printf("rows=%ld row_us=%.2f without_s=%.4f with_s=%.4f yield_share=%.4f\n", rows, rowUs,
              without, with, with > 0 ? (with - without) / with : 0.0);
  return 0;
}
