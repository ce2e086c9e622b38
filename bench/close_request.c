/* What the window manager sends when the player clicks a window's close button: WM_DELETE_WINDOW
 * to the window given by its id. Prints the CLOCK_MONOTONIC time in ns at which the message had
 * reached the X server, so a caller on the same clock can time the answer.
 * Usage: close_request WINDOW_ID */
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: close_request WINDOW_ID\n");
    return 2;
  }
  Display* display = XOpenDisplay(NULL);
  if (display == NULL) {
    fprintf(stderr, "close_request: no X display\n");
    return 1;
  }
  const Window window = (Window)strtoul(argv[1], NULL, 0);
  XEvent event = {0};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
  event.xclient.data.l[1] = CurrentTime;
  const int sent = XSendEvent(display, window, False, NoEventMask, &event);
  XSync(display, False);
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  XCloseDisplay(display);
  if (!sent) {
    fprintf(stderr, "close_request: the message was not sent\n");
    return 1;
  }
  printf("%lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
  return 0;
}
