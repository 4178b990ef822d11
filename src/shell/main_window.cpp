#include "shell/main_window.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "shell/bridge_script.h"
#include "shell/core_host.h"

namespace vorna {
namespace {

constexpr const char* kScheme = "vorna";
constexpr const char* kStartUri = "vorna://app/index.html";
constexpr const char* kProductName = "VORNA TALK";

// State passed as user data to every signal handler and idle callback below; it holds a reference
// to the context, so the ShellContext must outlive it.
struct Window {
  explicit Window(const ShellContext& c) : context(c) {}
  const ShellContext& context;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::unique_ptr<CoreHost> core;
};

// ---- core -> page ------------------------------------------------------

struct PagePacket {
  // Heap-allocated by the Deliver lambda in runMainWindow and freed by deliverPacket.
  Window* window;
  std::string text;
};

// Runs on the main loop; the unique_ptr frees the packet on every return path. The text is spliced
// in unchanged, so a packet {"n":1} becomes window.<receive function>({"n":1}); and must already
// be a valid JavaScript expression.
gboolean deliverPacket(gpointer data) {
  std::unique_ptr<PagePacket> packet(static_cast<PagePacket*>(data));
  // runMainWindow sets view to nullptr after gtk_main, so a packet handled after that is dropped.
  if (!packet->window->view) return G_SOURCE_REMOVE;
  const std::string script = std::string("window.") + kReceiveFunction + "(" + packet->text + ");";
  // No callback is passed: the script's result and any error are not looked at.
  webkit_web_view_evaluate_javascript(packet->window->view, script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
  return G_SOURCE_REMOVE;
}

// ---- page -> core ------------------------------------------------------

void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* w = static_cast<Window*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // Values other than strings are ignored, as is anything that arrives while no core exists.
  if (!jsc_value_is_string(value) || !w->core) return;
  char* text = jsc_value_to_string(value);
  // The current page address goes with the message so CoreHost can check where it came from; an
  // empty string stands for no known address.
  const char* uri = w->view ? webkit_web_view_get_uri(w->view) : nullptr;
  // The text is copied into a std::string by this call, so freeing it right after is fine.
  w->core->receive(text, uri ? uri : "");
  g_free(text);
}

// ---- embedded assets ---------------------------------------------------

void onSchemeRequest(WebKitURISchemeRequest* request, gpointer data) {
  // Every request on the vorna scheme is answered from the asset server; any exception from serve
  // becomes a not-found error for that request only.
  auto* w = static_cast<Window*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  AssetResponse asset;
  try {
    // A request without a path is treated as the root "/".
    asset = w->context.assets.serve(path ? path : "/");
  } catch (const std::exception& error) {
    GError* failure = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, error.what());
    webkit_uri_scheme_request_finish_error(request, failure);
    g_error_free(failure);
    return;
  }
  // g_bytes_new copies the body, so the asset's storage can go away when this function returns.
  GBytes* bytes = g_bytes_new(asset.body.data(), asset.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset.body.size()));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  // Once headers are set the separate content type is ignored: it goes into
  // the same header set.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset.contentType.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", asset.policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // Every asset is sent with no-store, so the view fetches it from the scheme handler each time.
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_response_set_content_type(response, asset.contentType.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These drop this function's own references after the request has been finished with the
  // response.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Only the application's own documents are shown; a dropped file or a link
// never navigates the window away, and no second window opens.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer) {
  // Returning FALSE leaves responses to WebKit's default handling.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // What remains here is a navigation action, whose target address decides.
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri ? uri : "";
  if (target.rfind("vorna://app/", 0) == 0 || target == "about:blank") return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// ---- native file chooser ----------------------------------------------

std::optional<PickedFile> describeFile(const char* path) {
  // Always returns a file; the size falls back to 0 when it cannot be read, and mime is left unset
  // when no type is guessed or the guess is the generic application/octet-stream.
  PickedFile file;
  file.path = path;
  gchar* base = g_path_get_basename(path);
  file.name = base;
  g_free(base);
  std::error_code error;
  // The error_code overload reports failure instead of throwing.
  const auto size = std::filesystem::file_size(path, error);
  file.size = error ? 0 : static_cast<int64_t>(size);
  gchar* type = g_content_type_guess(path, nullptr, 0, nullptr);
  gchar* mime = type ? g_content_type_get_mime_type(type) : nullptr;
  if (mime && std::string(mime) != "application/octet-stream") file.mime = mime;
  g_free(mime);
  g_free(type);
  return file;
}

// Shared by the core's chooser and the page's file input, so both look the same and stay attached
// to the main window.
GtkFileChooserNative* newChooser(Window* w) {
  return gtk_file_chooser_native_new("Choose a file", GTK_WINDOW(w->window),
                                     GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
}

// Heap-allocated by the ShowChooser lambda, passed through showChooser and freed in
// onChooserResponse.
struct ChooserJob {
  Window* window;
  std::function<void(std::optional<PickedFile>)> done;
};

// Takes ownership of the job, so it is freed once the response arrives; done gets a file only for
// an accepted dialog that returned a filename, and nothing for any other response.
void onChooserResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<ChooserJob> job(static_cast<ChooserJob*>(data));
  std::optional<PickedFile> picked;
  if (response == GTK_RESPONSE_ACCEPT) {
    gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (path) picked = describeFile(path);
    g_free(path);
  }
  // The dialog's reference from gtk_file_chooser_native_new is released here, after the filename
  // has been read.
  g_object_unref(dialog);
  job->done(std::move(picked));
}

// Opens the dialog without waiting; the job is not freed here because the response handler owns it
// from now on.
gboolean showChooser(gpointer data) {
  auto* job = static_cast<ChooserJob*>(data);
  GtkFileChooserNative* chooser = newChooser(job->window);
  g_signal_connect(chooser, "response", G_CALLBACK(onChooserResponse), job);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  return G_SOURCE_REMOVE;
}

// The page's own file input gets the same native chooser.
gboolean onRunFileChooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
  // gtk_native_dialog_run blocks in a nested loop until the user answers; returning TRUE tells
  // WebKit the request is handled here.
  auto* w = static_cast<Window*>(data);
  GtkFileChooserNative* chooser = newChooser(w);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser),
                                       webkit_file_chooser_request_get_select_multiple(request));
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser));
    // A null-terminated array of borrowed strings, valid until g_slist_free_full runs after
    // select_files.
    std::vector<const gchar*> list;
    for (GSList* at = names; at; at = at->next) list.push_back(static_cast<const gchar*>(at->data));
    list.push_back(nullptr);
    webkit_file_chooser_request_select_files(request, list.data());
    g_slist_free_full(names, g_free);
  } else {
    webkit_file_chooser_request_cancel(request);
  }
  g_object_unref(chooser);
  return TRUE;
}

// ---- automation (WebDriver) --------------------------------------------

WebKitWebView* onCreateWebView(WebKitAutomationSession*, gpointer data) {
  // A WebDriver session gets the one existing view; no new view is created.
  return static_cast<Window*>(data)->view;
}

// Connected only when automation is enabled in createView.
void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "vorna-talk");
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(onCreateWebView), data);
}

// ---- window ------------------------------------------------------------

// The view asks to be closed (a WebDriver session ending, window.close()):
// closing the window ends the process.
void onViewClose(WebKitWebView*, gpointer data) {
  // Destroying the window emits "destroy", which runMainWindow wires to gtk_main_quit.
  auto* w = static_cast<Window*>(data);
  if (w->window) gtk_widget_destroy(w->window);
}

// Any failure to decode the icon is silent and leaves the window's default icon.
void setWindowIcon(GtkWindow* window) {
  const auto png = embeddedWindowIcon();
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return;
  // The pixbuf is only taken after close succeeds, when the whole PNG has been decoded.
  if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    gtk_window_set_icon(window, gdk_pixbuf_loader_get_pixbuf(loader));
  }
  g_object_unref(loader);
}

// Website data goes under <profile>/web and the cache under <profile>/web-cache. The handlers get
// &w, so the Window must outlive the view and its context.
WebKitWebView* createView(Window& w) {
  const ShellOptions& options = w.context.options;
  const std::string web = options.profileDir + "/web";
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", web.c_str(), "base-cache-directory",
                                      (web + "-cache").c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(context, kScheme, onSchemeRequest, &w, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Marking the scheme secure and CORS-enabled lets the app's pages use it as their own origin for
  // script and fetch.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  if (options.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(onAutomationStarted), &w);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The detailed signal name is built from kBridgeHandler, so it matches the handler registered
  // next.
  g_signal_connect(content, (std::string("script-message-received::") + kBridgeHandler).c_str(),
                   G_CALLBACK(onScriptMessage), &w);
  // A failure here throws out of runMainWindow, which main reports before aborting.
  if (!webkit_user_content_manager_register_script_message_handler(content, kBridgeHandler)) {
    throw std::runtime_error("the bridge handler could not be registered");
  }
  const std::string script = bridgeScript(w.context.bridgeKey);
  // Injected only into the top frame at document start, so the bridge exists before any page
  // script runs.
  WebKitUserScript* user =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user);
  webkit_user_script_unref(user);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  // is-controlled-by-automation is set only with the automation option.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, "settings",
      settings, "is-controlled-by-automation", options.automation ? TRUE : FALSE, nullptr));
  // The view holds what it needs from these, so the local references are dropped once it is built.
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);
  if (!view) throw std::runtime_error("the web view could not be created");
  g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), &w);
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(onRunFileChooser), &w);
  g_signal_connect(view, "close", G_CALLBACK(onViewClose), &w);
  return view;
}

}  // namespace

// The core is created before the window and view, so it exists when the first page message
// arrives. Its lambdas capture w by reference and are only valid while this function runs.
void runMainWindow(int argc, char** argv, const ShellContext& context) {
  if (!gtk_init_check(&argc, &argv)) throw std::runtime_error("no display to open the window on");
  g_set_prgname("vorna-talk");
  g_set_application_name(kProductName);

  Window w(context);
  // Both callbacks run on the core thread and only queue idle sources; GTK and WebKit are touched
  // from the main loop alone.
  w.core = std::make_unique<CoreHost>(
      CoreHost::Options{context.bridgeKey, context.settings},
      [&w](std::string text) {
        g_idle_add(deliverPacket, new PagePacket{&w, std::move(text)});
      },
      [&w](std::function<void(std::optional<PickedFile>)> done) {
        g_idle_add(showChooser, new ChooserJob{&w, std::move(done)});
      });

  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(w.window);
  gtk_window_set_title(window, kProductName);
  gtk_window_set_default_size(window, 1180, 780);
  // The window cannot be resized below 940 by 600.
  GdkGeometry minimum{};
  minimum.min_width = 940;
  minimum.min_height = 600;
  gtk_window_set_geometry_hints(window, nullptr, &minimum, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(window, TRUE);
  setWindowIcon(window);
  // Closing the window ends gtk_main and with it this function.
  g_signal_connect(w.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  w.view = createView(w);
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
  const std::string start = std::string(kStartUri) + (context.options.demo ? "?demo=1" : "");
  webkit_web_view_load_uri(w.view, start.c_str());
  gtk_widget_show_all(w.window);
  gtk_window_present(window);

  gtk_main();
  // Any deliverPacket still run after this finds no view and drops its packet.
  w.view = nullptr;
  w.core.reset();  // stops the core thread before the window state goes
}

}  // namespace vorna
