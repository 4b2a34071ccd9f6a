/*
 * Plays the window manager's part towards a window, over one xcb connection. The constructor finds
 * the root window and subscribes to its events, which Ping relies on: a window's answer arrives
 * there. Ping and Close both send through SendProtocol and differ in the protocol atom, but only
 * Ping waits for the window to react. Requests without a reply are flushed, since xcb merely
 * queues them; those with one block until the server answers.
 */
#include "support/program/XClient.h"

#include <poll.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace {

// xcb hands out replies and events that the caller frees.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// A null reply, xcb's sign of failure, becomes an empty pointer that frees nothing, so callers
// test the result before use.
template <typename T>
Reply<T> Take(T* reply) {
  return Reply<T>(reply, &std::free);
}

}  // namespace

std::uint32_t WindowId(const std::string& xdotoolWindow) {
  // Throws when the text does not begin with a number; a line end after the digits does no harm.
  return static_cast<std::uint32_t>(std::stoul(xdotoolWindow));
}

XClient::XClient() {
  int screenNumber = 0;
  FConnection = xcb_connect(nullptr, &screenNumber);
  // xcb_connect reports failure through this call, not by a null pointer. The failed connection
  // must still be released here, as no destructor runs after a throwing constructor.
  if (xcb_connection_has_error(FConnection) != 0) {
    xcb_disconnect(FConnection);
    throw std::runtime_error("cannot connect to the X server of DISPLAY");
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(FConnection));
  // A DISPLAY of :5.1 gives screen number 1, hence one step along the list.
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
  FRoot = screens.data->root;
  // A window answers a ping on the root window, to a window manager, which
  // redirects the root's children: to whoever listens there for the root's
  // own changes (as Qt sends it) or its children's (as Wine does).
  const std::uint32_t mask =
      XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(FConnection, FRoot, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(FConnection);
}

XClient::~XClient() { xcb_disconnect(FConnection); }

xcb_atom_t XClient::Atom(const char* name) {
  auto reply = Take(xcb_intern_atom_reply(
      FConnection,
      xcb_intern_atom(FConnection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
      nullptr));
  if (!reply) throw std::runtime_error(std::string("no X atom ") + name);
  return reply->atom;
}

void XClient::SendProtocol(std::uint32_t window, xcb_atom_t protocol, std::uint32_t stamp) {
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = Atom("WM_PROTOCOLS");
  message.data.data32[0] = protocol;
  message.data.data32[1] = stamp;  // a window manager's time stamp, here a number of ours
  // Comes back in the answer, whose own window field then names the root, and so tells which
  // window replied.
  message.data.data32[2] = window;
  // To the window's owner only, as ICCCM has a window manager send it.
  xcb_send_event(FConnection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&message));
  // Without this the message could stay in xcb's buffer while Ping waits for its answer.
  xcb_flush(FConnection);
}

std::optional<std::chrono::microseconds> XClient::Ping(std::uint32_t window,
                                                       std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const xcb_atom_t protocols = Atom("WM_PROTOCOLS");
  const xcb_atom_t ping = Atom("_NET_WM_PING");
  // Earlier answers, or anything else the root window told, are not this one.
  while (auto old = Take(xcb_poll_for_event(FConnection))) {
  }
  // A late answer to a ping that timed out carries an older number and is not taken for this one.
  const std::uint32_t stamp = ++FStamp;
  const Clock::time_point sent = Clock::now();
  SendProtocol(window, ping, stamp);
  const Clock::time_point end = sent + limit;
  for (;;) {
    // Queue first, socket second: xcb may have read the answer already while waiting for another
    // reply, and poll would not report it.
    while (auto event = Take(xcb_poll_for_event(FConnection))) {
      // The top bit marks an event sent by a client: 161 & 0x7F is 33, a client message.
      if ((event->response_type & 0x7F) != XCB_CLIENT_MESSAGE) continue;
      const auto* answer = reinterpret_cast<const xcb_client_message_event_t*>(event.get());
      if (answer->window == FRoot && answer->type == protocols && answer->data.data32[0] == ping &&
          answer->data.data32[1] == stamp && answer->data.data32[2] == window)
        return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd connection{xcb_get_file_descriptor(FConnection), POLLIN, 0};
    ::poll(&connection, 1, static_cast<int>(left.count()) + 1);
    // A broken connection would make poll return at once, and the loop would spin until the limit.
    if (xcb_connection_has_error(FConnection) != 0)
      throw std::runtime_error("the X connection broke");
  }
}

void XClient::Close(std::uint32_t window) {
  SendProtocol(window, Atom("WM_DELETE_WINDOW"), XCB_CURRENT_TIME);
}

void XClient::Resize(std::uint32_t window, int width, int height) {
  // Values must follow the order of the mask's bits, width before height.
  const std::uint32_t size[] = {static_cast<std::uint32_t>(width),
                                static_cast<std::uint32_t>(height)};
  xcb_configure_window(FConnection, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                       size);
  xcb_flush(FConnection);
}

std::string XClient::Title(std::uint32_t window) {
  const auto read = [&](xcb_atom_t property, xcb_atom_t type) {
    // The length counts 32-bit units, so 4096 allows 16384 bytes; a longer title is cut.
    auto reply = Take(xcb_get_property_reply(
        FConnection, xcb_get_property(FConnection, 0, window, property, type, 0, 4096), nullptr));
    if (!reply || reply->format != 8) return std::string();
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
  };
  std::string title = read(Atom("_NET_WM_NAME"), Atom("UTF8_STRING"));
  // Any type is accepted here, and the bytes are returned unconverted.
  if (title.empty()) title = read(XCB_ATOM_WM_NAME, XCB_ATOM_ANY);
  return title;
}

std::uint32_t XClient::Pixel(std::uint32_t window, int x, int y) {
  // Read from the screen, what a user sees there: the root window's pixel.
  auto at = Take(xcb_translate_coordinates_reply(
      FConnection,
      xcb_translate_coordinates(FConnection, window, FRoot, static_cast<std::int16_t>(x),
                                static_cast<std::int16_t>(y)),
      nullptr));
  if (!at) throw std::runtime_error("no window " + std::to_string(window));
  auto reply = Take(xcb_get_image_reply(
      FConnection,
      xcb_get_image(FConnection, XCB_IMAGE_FORMAT_Z_PIXMAP, FRoot, at->dst_x, at->dst_y, 1, 1, ~0u),
      nullptr));
  if (!reply || xcb_get_image_data_length(reply.get()) < 3)
    throw std::runtime_error("no pixel of the screen at " + std::to_string(x) + "," +
                             std::to_string(y));
  // 24 bits in 32, the least significant byte first: blue, green, red.
  const std::uint8_t* bytes = xcb_get_image_data(reply.get());
  // Bytes 30 20 10 (hex) give 0x102030.
  return static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[1]) << 8 |
         bytes[0];
}
