/*
 * Starts a child process, collects what it prints on both streams until they close, killing it
 * when its time runs out, and reports the text with the exit code. The screenshot helper takes the
 * same path with the launcher as its program, and a PNG can be read into RGBA bytes and looked up
 * pixel by pixel. Environment and folder changes are made in the child after the fork, so they
 * never reach the test process.
 */
#include "launcher_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>

#include <stb_image.h>

namespace ombrel::e2e {

ProcessResult run_program(const std::string& program, const RunOptions& options) {
  int out_pipe[2];
  int err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return {};
  std::vector<std::string> args = options.args;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  // argv points into `args`, which must not change from here until execv.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(err_pipe[0]);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    // An entry without a value removes the variable the child would otherwise inherit.
    for (const auto& [name, value] : options.env) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    if (!options.working_dir.empty() && chdir(options.working_dir.c_str()) != 0) _exit(126);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // With a write end still open here, read would never report the end of the child's output.
  close(out_pipe[1]);
  close(err_pipe[1]);
  ProcessResult result;
  const auto deadline =
      std::chrono::steady_clock::now() +
      std::chrono::milliseconds(static_cast<long>(options.timeout_seconds * 1000));
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_fds = 2;
  bool killed = false;
  while (open_fds > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 && !killed) {
      kill(pid, SIGKILL);
      killed = true;
    }
    // After the kill the time left can be negative, which poll takes as no limit, hence the fixed
    // second.
    if (poll(fds, 2, killed ? 1000 : static_cast<int>(left.count())) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      } else {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // -1 means a timeout or death by a signal; the child's own branch gives 126 when chdir fails and
  // 127 when execv does.
  result.exit_code = (!killed && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  return result;
}

// Packs the pixel with red in the top byte and alpha in the lowest. In a picture 10 wide, (3, 2)
// starts at byte (2 * 10 + 3) * 4 = 92; x and y must lie inside the picture.
unsigned Picture::pixel(int x, int y) const {
  const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                         static_cast<std::size_t>(x)) *
                        4;
  return (unsigned{rgba[i]} << 24) | (unsigned{rgba[i + 1]} << 16) | (unsigned{rgba[i + 2]} << 8) |
         unsigned{rgba[i + 3]};
}

Picture read_png(const std::string& path) {
  Picture picture;
  int channels = 0;
  // The 4 asks for RGBA whatever the file holds; `channels` only receives the file's own count.
  unsigned char* data = stbi_load(path.c_str(), &picture.width, &picture.height, &channels, 4);
  if (data == nullptr) return {};
  picture.rgba.assign(data, data + static_cast<std::size_t>(picture.width) *
                                       static_cast<std::size_t>(picture.height) * 4);
  stbi_image_free(data);
  return picture;
}

bool display_available() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0';
}

ProcessResult take_screenshot(const std::string& out_png, const std::vector<std::string>& extra,
                              const std::string& data_dir) {
  RunOptions options;
  options.args.push_back("--screenshot=" + out_png);
  options.args.insert(options.args.end(), extra.begin(), extra.end());
  options.env["OMBREL_LAUNCHER_DATA"] = data_dir;
  options.env["OMBREL_LAUNCHER_BASE"] = "http://127.0.0.1:9/";  // discard port: refused
  return run_program(OMBREL_LAUNCHER_BIN, options);
}

}  // namespace ombrel::e2e
