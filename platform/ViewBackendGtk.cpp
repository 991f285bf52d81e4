#include "platform/ViewBackendGtk.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Bundle.h"
#include "platform/DisplayAccess.h"
#include "platform/DisplayResources.h"

// Last: the X headers define macros (None, Status...) that other headers use
// as names.
#include <gdk/gdkx.h>
#include <X11/Xlib.h>

#if defined(JRX_ADDRESS_SANITIZER)
// The toolkit's font cache lives as long as the process and is never freed;
// it is not a leak of this program, and saying so on every exit would only
// clutter the program's standard error.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}
#endif

namespace platform {

namespace {

const char* const kWidgetNames[ViewBackend::kControlCount] = {
    "titleLabel",         "messageLabel",      "infoMarker",         "progressBar",   "progressText",
    "quitButton",         "retryButton",       "supportLink",        "sideIcon",      "closeBox",
    "sheetMessage",       "sheetUserLabel",    "sheetPasswordLabel", "sheetRemember", "sheetUserEntry",
    "sheetPasswordEntry", "sheetCancelButton", "sheetSubmitButton",
};

const int kIconSize = 48;
const int kAlertIconSize = 64;
const int kMargin = 12;
const int kSpacing = 6;
// The widest the title bar's title grows, in characters, before it is cut.
const int kTitleWidthChars = 30;

const char kCss[] =
    "window.jrx-popup { border: 1px solid alpha(black, 0.4); }\n"
    "label.jrx-alert-message { font-weight: bold; }\n"
    "label link, label link:visited, label link:hover { color: blue; }\n";

// Keys of the data that signal handlers find on their widget.
const char kControlKey[] = "jrx-control";
const char kAnswerKey[] = "jrx-answer";

// The toolkit's settings that name code or files to load, which the
// display's settings manager (a program of the display's user) may set. The
// toolkit looks a plain name up in the system's folders, but takes a path as
// it is, so a path would make this (possibly root) process load the user's
// files: a module is code run at once.
const char* const kSettingsNamingFiles[] = {"gtk-modules", "gtk-theme-name", "gtk-key-theme-name",
                                            "gtk-icon-theme-name", "gtk-cursor-theme-name"};

// Main thread, during open(): the first of those settings that held a path.
std::string refusedSetting;

// Runs before the toolkit's own handlers of a newly opened display, while
// the display's settings are read but nothing has used them yet: a display
// whose settings name a file by its path goes no further.
void checkDisplaySettings(GdkDisplayManager* manager, GdkDisplay* display, gpointer) {
    GdkScreen* screen = gdk_display_get_default_screen(display);
    for (const char* name : kSettingsNamingFiles) {
        GValue value = G_VALUE_INIT;
        g_value_init(&value, G_TYPE_STRING);
        if (screen && gdk_screen_get_setting(screen, name, &value)) {
            const char* text = g_value_get_string(&value);
            if (text && std::strchr(text, '/') && refusedSetting.empty()) refusedSetting = name;
        }
        g_value_unset(&value);
    }
    if (!refusedSetting.empty()) g_signal_stop_emission_by_name(manager, "display-opened");
}

// Keeps those settings as they are now: a value the application sets wins
// over whatever the display's settings manager says later.
void keepSettingsNamingFiles() {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return;
    for (const char* name : kSettingsNamingFiles) {
        gchar* text = nullptr;
        g_object_get(settings, name, &text, nullptr);
        g_object_set(settings, name, text, nullptr);
        g_free(text);
    }
}

// Main thread, during open(): whether the display's resources were taken.
bool resourcesTaken = false;

// The X library reads the display's resources at the first lookup of one,
// while the toolkit opens the display; the toolkit adds the display's
// monitors before that, so the first monitor is when the display's
// resources are taken (see DisplayResources). Once is enough: the hook goes.
gboolean takeDisplayResources(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
    GObject* display = count > 0 ? static_cast<GObject*>(g_value_get_object(&values[0])) : nullptr;
    if (display && GDK_IS_X11_DISPLAY(display))
        DisplayResources::take(gdk_x11_display_get_xdisplay(GDK_DISPLAY(display)));
    resourcesTaken = true;
    return FALSE;
}

}  // namespace

struct ViewBackendGtk::Impl {
    struct Work {
        std::function<void()> run;
        bool done = false;
    };
    struct AlertState {
        bool done = false;
        int answer = kNoAnswer;
    };
    // Lives as long as the alert's window.
    struct AlertContext {
        Impl* impl;
        std::shared_ptr<AlertState> state;
        GtkWidget* window;
        std::function<void(int)> answered;
    };

    std::string resources;
    std::thread::id mainThread;
    // A display handed over (useDisplay); empty: the platform's default.
    std::string display;
    std::string authorityFile;
    uid_t authorityOwner = 0;
    std::string openFailure;
    std::function<void()> lostDisplayEnd;
    Listener* listener = nullptr;
    GtkWidget* window = nullptr;
    GtkWidget* header = nullptr;
    GtkWidget* headerTitle = nullptr;  // the title shown in the header bar
    GtkWidget* content = nullptr;
    GtkWidget* sheet = nullptr;
    GtkWidget* widgets[kControlCount] = {};
    std::vector<GtkWidget*> alerts;
    bool closeBoxEnabled = true;
    bool settingCheck = false;

    // Shared with other threads.
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::shared_ptr<Work>> queue;
    bool quitFlag = false;
    bool closedFlag = false;
    bool sheetEnded = false;
    int sheetCode = kNoAnswer;

    bool onMainThread() const { return std::this_thread::get_id() == mainThread; }

    bool quitRequested() {
        std::lock_guard<std::mutex> lock(mutex);
        return quitFlag || closedFlag;
    }

    // Drops the work not yet run and releases everyone waiting.
    void close() {
        std::lock_guard<std::mutex> lock(mutex);
        closedFlag = true;
        queue.clear();
        changed.notify_all();
    }

    // The connection to the display broke; this (main) thread is inside the
    // toolkit, which cannot go on, and never goes back to it.
    void displayLost() {
        if (!lostDisplayEnd) _exit(1);
        close();
        if (listener) listener->displayLost();
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [this] { return quitFlag; });
        }
        lostDisplayEnd();
        _exit(1);
    }

    // The backend whose display the X library's handler reports on.
    static std::atomic<Impl*> watching;

    // The X library's handler of a broken connection (the toolkit's own ends
    // the process at once, with nothing cleaned up).
    static int onConnectionBroken(Display*) {
        Impl* impl = watching;
        if (impl) impl->displayLost();
        _exit(1);
    }

    // Runs the main context until `done` holds or the loop is told to end.
    void iterateUntil(const std::function<bool()>& done) {
        while (!done() && !quitRequested()) g_main_context_iteration(nullptr, TRUE);
    }

    // One queued piece of work per idle callback, always the oldest, so the
    // order holds whichever callback runs first and nested loops keep
    // draining the queue.
    static gboolean runOne(gpointer data) {
        Impl* impl = static_cast<Impl*>(data);
        std::shared_ptr<Work> item;
        {
            std::lock_guard<std::mutex> lock(impl->mutex);
            if (impl->queue.empty() || impl->closedFlag) return G_SOURCE_REMOVE;
            item = impl->queue.front();
            impl->queue.pop_front();
        }
        item->run();
        std::lock_guard<std::mutex> lock(impl->mutex);
        item->done = true;
        impl->changed.notify_all();
        return G_SOURCE_REMOVE;
    }

    GtkWidget* widget(Control control) const {
        return control >= 0 && control < kControlCount ? widgets[control] : nullptr;
    }

    GtkWidget* newLabel(Control control, bool wrap) {
        GtkWidget* label = gtk_label_new("");
        gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
        if (wrap) {
            gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
            gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
            // A small natural width: the label takes the width it is given
            // and wraps there, instead of widening the window.
            gtk_label_set_max_width_chars(GTK_LABEL(label), 20);
            gtk_widget_set_hexpand(label, TRUE);
        }
        name(label, control);
        return label;
    }

    GtkWidget* newButton(Control control) {
        GtkWidget* button = gtk_button_new_with_label("");
        name(button, control);
        g_signal_connect(button, "clicked", G_CALLBACK(onClicked), this);
        return button;
    }

    void name(GtkWidget* w, Control control) {
        widgets[control] = w;
        gtk_widget_set_name(w, kWidgetNames[control]);
        g_object_set_data(G_OBJECT(w), kControlKey, GINT_TO_POINTER(static_cast<int>(control)));
    }

    void tell(Control control) {
        if (listener) listener->controlActivated(control);
    }

    static void onClicked(GtkButton* button, gpointer data) {
        Impl* impl = static_cast<Impl*>(data);
        const int control = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), kControlKey));
        if (control == kCloseBox) {
            onCloseRequest(impl);
            return;
        }
        impl->tell(static_cast<Control>(control));
    }

    static void onToggled(GtkToggleButton*, gpointer data) {
        Impl* impl = static_cast<Impl*>(data);
        if (!impl->settingCheck) impl->tell(kSheetRemember);
    }

    static void onCloseRequest(Impl* impl) {
        if (impl->closeBoxEnabled && impl->listener) impl->listener->closeBoxPressed();
    }

    static gboolean onWindowDelete(GtkWidget*, GdkEvent*, gpointer data) {
        onCloseRequest(static_cast<Impl*>(data));
        return TRUE;  // the window stays; the installer decides
    }

    static void sheetCancel(Impl* impl) {
        GtkWidget* cancel = impl->widgets[kSheetCancelButton];
        if (cancel && gtk_widget_is_sensitive(cancel) && gtk_widget_get_visible(cancel)) impl->tell(kSheetCancelButton);
    }

    static gboolean onSheetKey(GtkWidget*, GdkEventKey* event, gpointer data) {
        if (event->keyval != GDK_KEY_Escape) return FALSE;
        sheetCancel(static_cast<Impl*>(data));
        return TRUE;
    }

    static gboolean onSheetDelete(GtkWidget*, GdkEvent*, gpointer data) {
        sheetCancel(static_cast<Impl*>(data));
        return TRUE;
    }

    static gboolean onActivateLink(GtkLabel*, gchar* uri, gpointer data) {
        Impl* impl = static_cast<Impl*>(data);
        if (impl->listener && uri) impl->listener->linkActivated(uri);
        return TRUE;  // opened by the installer, never by the toolkit itself
    }

    // ---- Alerts ----

    static void answerAlert(AlertContext* context, int answer) {
        // Told before the asking thread is released and before any later
        // event of this thread: the answer keeps its place among the clicks.
        if (std::function<void(int)> answered = std::exchange(context->answered, nullptr)) answered(answer);
        {
            std::lock_guard<std::mutex> lock(context->impl->mutex);
            if (!context->state->done) {
                context->state->done = true;
                context->state->answer = answer;
            }
            context->impl->changed.notify_all();
        }
        gtk_widget_destroy(context->window);  // frees the context
    }

    static void onAlertClicked(GtkButton* button, gpointer data) {
        answerAlert(static_cast<AlertContext*>(data), GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), kAnswerKey)));
    }

    static gboolean onAlertKey(GtkWidget*, GdkEventKey* event, gpointer data) {
        if (event->keyval != GDK_KEY_Escape) return FALSE;
        answerAlert(static_cast<AlertContext*>(data), kAlternateButton);
        return TRUE;
    }

    static gboolean onAlertDelete(GtkWidget*, GdkEvent*, gpointer data) {
        answerAlert(static_cast<AlertContext*>(data), kAlternateButton);
        return TRUE;
    }

    static void onAlertDestroy(GtkWidget* w, gpointer data) {
        AlertContext* context = static_cast<AlertContext*>(data);
        std::vector<GtkWidget*>& open = context->impl->alerts;
        open.erase(std::remove(open.begin(), open.end(), w), open.end());
        delete context;
    }

    // A window of its own without a title bar, modal, framed by a thin line.
    static GtkWidget* newPopup(const char* widgetName) {
        GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_widget_set_name(w, widgetName);
        gtk_window_set_decorated(GTK_WINDOW(w), FALSE);
        gtk_window_set_resizable(GTK_WINDOW(w), FALSE);
        gtk_window_set_modal(GTK_WINDOW(w), TRUE);
        gtk_window_set_type_hint(GTK_WINDOW(w), GDK_WINDOW_TYPE_HINT_DIALOG);
        gtk_style_context_add_class(gtk_widget_get_style_context(w), "jrx-popup");
        return w;
    }

    static GtkWidget* alertButton(const std::string& label, const char* widgetName, int answer, AlertContext* context) {
        GtkWidget* button = gtk_button_new_with_label(label.c_str());
        gtk_widget_set_name(button, widgetName);
        g_object_set_data(G_OBJECT(button), kAnswerKey, GINT_TO_POINTER(answer));
        g_signal_connect(button, "clicked", G_CALLBACK(onAlertClicked), context);
        return button;
    }

    GdkPixbuf* loadImage(const std::string& imageName, int size) const {
        if (resources.empty() || imageName.empty()) return nullptr;
        const std::string path = resources + "/" + imageName + ".icns";
        return gdk_pixbuf_new_from_file_at_scale(path.c_str(), size, size, TRUE, nullptr);
    }

    void showAlert(const Alert& alert, const std::shared_ptr<AlertState>& state) {
        GtkWidget* w = newPopup("alert");
        if (window && gtk_widget_get_visible(window)) {
            gtk_window_set_transient_for(GTK_WINDOW(w), GTK_WINDOW(window));
            gtk_window_set_position(GTK_WINDOW(w), GTK_WIN_POS_CENTER_ON_PARENT);
        } else {
            gtk_window_set_position(GTK_WINDOW(w), GTK_WIN_POS_CENTER);
        }
        AlertContext* context = new AlertContext{this, state, w, alert.answered};
        alerts.push_back(w);
        g_signal_connect(w, "destroy", G_CALLBACK(onAlertDestroy), context);
        g_signal_connect(w, "key-press-event", G_CALLBACK(onAlertKey), context);
        g_signal_connect(w, "delete-event", G_CALLBACK(onAlertDelete), context);

        GtkWidget* outer = gtk_box_new(GTK_ORIENTATION_VERTICAL, kMargin);
        gtk_container_set_border_width(GTK_CONTAINER(outer), 16);
        GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 16);
        if (GdkPixbuf* pixbuf = loadImage(alert.icon, kAlertIconSize)) {
            GtkWidget* icon = gtk_image_new_from_pixbuf(pixbuf);
            g_object_unref(pixbuf);
            gtk_widget_set_valign(icon, GTK_ALIGN_START);
            gtk_box_pack_start(GTK_BOX(row), icon, FALSE, FALSE, 0);
        }
        GtkWidget* texts = gtk_box_new(GTK_ORIENTATION_VERTICAL, kSpacing);
        GtkWidget* message = gtk_label_new(alert.message.c_str());
        gtk_label_set_xalign(GTK_LABEL(message), 0.0f);
        gtk_label_set_line_wrap(GTK_LABEL(message), TRUE);
        gtk_label_set_max_width_chars(GTK_LABEL(message), 40);
        gtk_style_context_add_class(gtk_widget_get_style_context(message), "jrx-alert-message");
        gtk_widget_set_name(message, "alertMessage");
        GtkWidget* info = gtk_label_new(alert.informativeText.c_str());
        gtk_label_set_xalign(GTK_LABEL(info), 0.0f);
        gtk_label_set_line_wrap(GTK_LABEL(info), TRUE);
        gtk_label_set_max_width_chars(GTK_LABEL(info), 40);
        gtk_widget_set_name(info, "alertText");
        gtk_box_pack_start(GTK_BOX(texts), message, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(texts), info, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(row), texts, TRUE, TRUE, 0);

        GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kSpacing);
        gtk_widget_set_halign(buttons, GTK_ALIGN_END);
        GtkWidget* alternate = alertButton(alert.alternateButton, "alertAlternateButton", kAlternateButton, context);
        GtkWidget* primary = alertButton(alert.defaultButton, "alertDefaultButton", kDefaultButton, context);
        gtk_style_context_add_class(gtk_widget_get_style_context(primary), "suggested-action");
        gtk_widget_set_can_default(primary, TRUE);
        gtk_box_pack_start(GTK_BOX(buttons), alternate, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(buttons), primary, FALSE, FALSE, 0);

        gtk_box_pack_start(GTK_BOX(outer), row, TRUE, TRUE, 0);
        gtk_box_pack_start(GTK_BOX(outer), buttons, FALSE, FALSE, 0);
        gtk_container_add(GTK_CONTAINER(w), outer);
        gtk_widget_show_all(outer);
        gtk_window_set_default(GTK_WINDOW(w), primary);
        gtk_widget_grab_focus(primary);
        gtk_window_present(GTK_WINDOW(w));
    }

    // ---- Building ----

    void buildMainWindow() {
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_widget_set_name(window, "installerWindow");
        gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
        gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
        g_signal_connect(window, "delete-event", G_CALLBACK(onWindowDelete), this);

        // A title bar of its own: the title and a close button, nothing else.
        header = gtk_header_bar_new();
        gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header), FALSE);
        GtkWidget* close = gtk_button_new_from_icon_name("window-close-symbolic", GTK_ICON_SIZE_MENU);
        GtkStyleContext* closeStyle = gtk_widget_get_style_context(close);
        gtk_style_context_add_class(closeStyle, "titlebutton");
        gtk_style_context_add_class(closeStyle, "close");
        gtk_widget_set_can_focus(close, FALSE);
        gtk_widget_set_valign(close, GTK_ALIGN_CENTER);
        name(close, kCloseBox);
        g_signal_connect(close, "clicked", G_CALLBACK(onClicked), this);
        gtk_header_bar_pack_end(GTK_HEADER_BAR(header), close);
        // The header bar's own title label is as wide as its text, and the
        // text comes from the bundle's dictionaries: a label of our own, cut
        // with an ellipsis, keeps a long title from widening the window.
        headerTitle = gtk_label_new("");
        gtk_label_set_ellipsize(GTK_LABEL(headerTitle), PANGO_ELLIPSIZE_END);
        gtk_label_set_single_line_mode(GTK_LABEL(headerTitle), TRUE);
        gtk_label_set_max_width_chars(GTK_LABEL(headerTitle), kTitleWidthChars);
        gtk_style_context_add_class(gtk_widget_get_style_context(headerTitle), "title");
        gtk_header_bar_set_custom_title(GTK_HEADER_BAR(header), headerTitle);
        gtk_widget_show_all(header);
        gtk_window_set_titlebar(GTK_WINDOW(window), header);

        content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_widget_set_name(content, "windowContent");
        GtkWidget* body = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kMargin);
        // No margin below: the button row under it keeps the texts apart.
        gtk_widget_set_margin_start(body, kMargin);
        gtk_widget_set_margin_end(body, kMargin);
        gtk_widget_set_margin_top(body, kMargin);
        gtk_widget_set_vexpand(body, TRUE);

        GtkWidget* icon = gtk_image_new();
        gtk_widget_set_size_request(icon, kIconSize, kIconSize);
        gtk_widget_set_valign(icon, GTK_ALIGN_START);
        name(icon, kSideIcon);

        GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, kSpacing);
        gtk_widget_set_hexpand(column, TRUE);
        GtkWidget* title = newLabel(kTitleLabel, true);
        GtkWidget* bar = gtk_progress_bar_new();
        name(bar, kProgressBar);
        GtkWidget* progressText = newLabel(kProgressText, false);
        GtkWidget* messageRow = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kSpacing);
        GtkWidget* marker = gtk_image_new_from_icon_name("dialog-warning-symbolic", GTK_ICON_SIZE_BUTTON);
        gtk_widget_set_valign(marker, GTK_ALIGN_START);
        name(marker, kInfoMarker);
        GtkWidget* message = newLabel(kMessageLabel, true);
        gtk_box_pack_start(GTK_BOX(messageRow), marker, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(messageRow), message, TRUE, TRUE, 0);
        GtkWidget* link = newLabel(kSupportLink, false);
        g_signal_connect(link, "activate-link", G_CALLBACK(onActivateLink), this);

        gtk_box_pack_start(GTK_BOX(column), title, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(column), bar, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(column), progressText, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(column), messageRow, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(column), link, FALSE, FALSE, 0);
        // The window keeps each screen's size whatever the fonts: texts
        // that need more room than the screen gives them scroll.
        GtkWidget* textArea = gtk_scrolled_window_new(nullptr, nullptr);
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(textArea), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
        gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(textArea), GTK_SHADOW_NONE);
        gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(textArea), FALSE);
        gtk_widget_set_hexpand(textArea, TRUE);
        gtk_widget_set_vexpand(textArea, TRUE);
        GtkWidget* viewport = gtk_viewport_new(nullptr, nullptr);
        gtk_viewport_set_shadow_type(GTK_VIEWPORT(viewport), GTK_SHADOW_NONE);
        gtk_container_add(GTK_CONTAINER(viewport), column);
        gtk_container_add(GTK_CONTAINER(textArea), viewport);
        gtk_box_pack_start(GTK_BOX(body), icon, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(body), textArea, TRUE, TRUE, 0);

        GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kSpacing);
        gtk_widget_set_halign(buttons, GTK_ALIGN_END);
        gtk_widget_set_valign(buttons, GTK_ALIGN_END);
        gtk_widget_set_margin_start(buttons, kMargin);
        gtk_widget_set_margin_end(buttons, kMargin);
        gtk_widget_set_margin_bottom(buttons, kMargin);
        GtkWidget* quit = newButton(kQuitButton);
        GtkWidget* retry = newButton(kRetryButton);
        gtk_box_pack_start(GTK_BOX(buttons), quit, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(buttons), retry, FALSE, FALSE, 0);

        gtk_box_pack_start(GTK_BOX(content), body, TRUE, TRUE, 0);
        gtk_box_pack_start(GTK_BOX(content), buttons, FALSE, FALSE, 0);
        gtk_container_add(GTK_CONTAINER(window), content);
        gtk_widget_show_all(content);
    }

    void buildSheet() {
        sheet = newPopup("proxySheet");
        gtk_window_set_transient_for(GTK_WINDOW(sheet), GTK_WINDOW(window));
        gtk_window_set_destroy_with_parent(GTK_WINDOW(sheet), TRUE);
        g_signal_connect(sheet, "key-press-event", G_CALLBACK(onSheetKey), this);
        g_signal_connect(sheet, "delete-event", G_CALLBACK(onSheetDelete), this);

        GtkWidget* grid = gtk_grid_new();
        gtk_container_set_border_width(GTK_CONTAINER(grid), 16);
        gtk_grid_set_row_spacing(GTK_GRID(grid), 8);
        gtk_grid_set_column_spacing(GTK_GRID(grid), kMargin);
        GtkWidget* message = newLabel(kSheetMessage, true);
        gtk_label_set_max_width_chars(GTK_LABEL(message), 44);
        GtkWidget* userLabel = newLabel(kSheetUserLabel, false);
        gtk_label_set_xalign(GTK_LABEL(userLabel), 1.0f);
        GtkWidget* passwordLabel = newLabel(kSheetPasswordLabel, false);
        gtk_label_set_xalign(GTK_LABEL(passwordLabel), 1.0f);
        GtkWidget* user = gtk_entry_new();
        name(user, kSheetUserEntry);
        gtk_entry_set_activates_default(GTK_ENTRY(user), TRUE);
        gtk_widget_set_hexpand(user, TRUE);
        GtkWidget* password = gtk_entry_new();
        name(password, kSheetPasswordEntry);
        gtk_entry_set_visibility(GTK_ENTRY(password), FALSE);
        gtk_entry_set_input_purpose(GTK_ENTRY(password), GTK_INPUT_PURPOSE_PASSWORD);
        gtk_entry_set_activates_default(GTK_ENTRY(password), TRUE);
        GtkWidget* remember = gtk_check_button_new_with_label("");
        name(remember, kSheetRemember);
        g_signal_connect(remember, "toggled", G_CALLBACK(onToggled), this);

        GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kSpacing);
        gtk_widget_set_halign(buttons, GTK_ALIGN_END);
        GtkWidget* cancel = newButton(kSheetCancelButton);
        GtkWidget* submit = newButton(kSheetSubmitButton);
        gtk_style_context_add_class(gtk_widget_get_style_context(submit), "suggested-action");
        gtk_widget_set_can_default(submit, TRUE);
        gtk_box_pack_start(GTK_BOX(buttons), cancel, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(buttons), submit, FALSE, FALSE, 0);

        gtk_grid_attach(GTK_GRID(grid), message, 0, 0, 2, 1);
        gtk_grid_attach(GTK_GRID(grid), userLabel, 0, 1, 1, 1);
        gtk_grid_attach(GTK_GRID(grid), user, 1, 1, 1, 1);
        gtk_grid_attach(GTK_GRID(grid), passwordLabel, 0, 2, 1, 1);
        gtk_grid_attach(GTK_GRID(grid), password, 1, 2, 1, 1);
        gtk_grid_attach(GTK_GRID(grid), remember, 1, 3, 1, 1);
        gtk_grid_attach(GTK_GRID(grid), buttons, 0, 4, 2, 1);
        gtk_container_add(GTK_CONTAINER(sheet), grid);
        gtk_widget_show_all(grid);
        gtk_window_set_default(GTK_WINDOW(sheet), submit);
    }

    void showSheet() {
        if (!sheet) return;
        // Like a sheet: centred under the window's title bar.
        if (window && gtk_widget_get_visible(window)) {
            int x = 0, y = 0;
            gtk_window_get_position(GTK_WINDOW(window), &x, &y);
            GtkRequisition size;
            gtk_widget_get_preferred_size(sheet, nullptr, &size);
            const int width = gtk_widget_get_allocated_width(window);
            const int titleBar = header ? gtk_widget_get_allocated_height(header) : 0;
            gtk_window_move(GTK_WINDOW(sheet), x + std::max(0, (width - size.width) / 2), y + titleBar);
        }
        gtk_widget_show(sheet);
        gtk_window_present(GTK_WINDOW(sheet));
        gtk_widget_grab_focus(widgets[kSheetUserEntry]);
    }

    void destroyWidgets() {
        // Alerts remove themselves from the list as they go.
        while (!alerts.empty()) gtk_widget_destroy(alerts.back());
        if (sheet) gtk_widget_destroy(sheet);
        if (window) gtk_widget_destroy(window);
        sheet = nullptr;
        window = nullptr;
        header = nullptr;
        headerTitle = nullptr;
        content = nullptr;
        std::fill(std::begin(widgets), std::end(widgets), nullptr);
        listener = nullptr;
    }
};

std::atomic<ViewBackendGtk::Impl*> ViewBackendGtk::Impl::watching{nullptr};

const char* ViewBackendGtk::widgetName(Control control) {
    return control >= 0 && control < kControlCount ? kWidgetNames[control] : "";
}

ViewBackendGtk::ViewBackendGtk(const std::string& resourcesFolder) : impl(new Impl) {
    impl->resources = resourcesFolder;
    if (impl->resources.empty()) Bundle::resourcesPath(impl->resources);
}

ViewBackendGtk::~ViewBackendGtk() {
    Impl* self = impl.get();
    Impl::watching.compare_exchange_strong(self, nullptr);
    if (impl->onMainThread()) impl->destroyWidgets();
    // Idle callbacks still queued for this object must not run after it.
    while (g_idle_remove_by_data(impl.get())) {
    }
}

void ViewBackendGtk::useDisplay(const std::string& display, const std::string& authorityFile, uid_t owner) {
    impl->display = display;
    impl->authorityFile = authorityFile;
    impl->authorityOwner = owner;
}

std::string ViewBackendGtk::openFailure() const {
    return impl->openFailure;
}

void ViewBackendGtk::setLostDisplayEnd(std::function<void()> end) {
    impl->lostDisplayEnd = std::move(end);
}

bool ViewBackendGtk::open() {
    impl->mainThread = std::this_thread::get_id();
    impl->openFailure.clear();
    // The toolkit's own arguments: the display handed over, if any.
    std::string displayArgument = "--display=" + impl->display;
    char program[] = "jrx";
    char* arguments[] = {program, &displayArgument[0], nullptr};
    char** argv = arguments;
    int argc = impl->display.empty() ? 1 : 2;
    if (!impl->display.empty()) {
        std::string cookie;
        if (!DisplayAccess::readCookie(impl->display, impl->authorityFile, impl->authorityOwner, cookie,
                                       &impl->openFailure))
            return false;
        // Only this cookie is offered to the display; no authority file is
        // read by the X library on this process's behalf.
        XSetAuthorization(const_cast<char*>(DisplayAccess::kCookieName),
                          static_cast<int>(std::strlen(DisplayAccess::kCookieName)), &cookie[0],
                          static_cast<int>(cookie.size()));
        std::fill(cookie.begin(), cookie.end(), '\0');
        gdk_set_allowed_backends("x11");
        // The accessibility bridge would look for the session's
        // accessibility bus, which this process (given none of the
        // session's environment) cannot reach, or find it named by the
        // display's user; it is not loaded.
        setenv("NO_AT_BRIDGE", "1", 1);
    }
    static const gulong settingsCheck =
        g_signal_connect(gdk_display_manager_get(), "display-opened", G_CALLBACK(checkDisplaySettings), nullptr);
    (void)settingsCheck;
    refusedSetting.clear();
    // A signal is known once its class is.
    static const guint monitorAdded = [] {
        g_type_class_ref(GDK_TYPE_DISPLAY);
        return g_signal_lookup("monitor-added", GDK_TYPE_DISPLAY);
    }();
    resourcesTaken = false;
    const gulong resourcesHook = g_signal_add_emission_hook(monitorAdded, 0, takeDisplayResources, nullptr, nullptr);
    const bool opened = gtk_init_check(&argc, &argv);
    // Already open (an earlier open() of this process): nothing was added.
    if (!resourcesTaken) g_signal_remove_emission_hook(monitorAdded, resourcesHook);
    if (!refusedSetting.empty()) {
        impl->openFailure = "the display's settings name a file to load by its path (" + refusedSetting + ")";
        return false;
    }
    if (!opened) {
        if (!impl->display.empty()) impl->openFailure = "the display " + impl->display + " refused the connection";
        return false;
    }
    keepSettingsNamingFiles();
    GdkDisplay* display = gdk_display_get_default();
    if (GDK_IS_X11_DISPLAY(display)) {
        Impl::watching = impl.get();
        XSetIOErrorHandler(&Impl::onConnectionBroken);
    }
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, kCss, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    return true;
}

void ViewBackendGtk::buildWindow(Listener* listener) {
    impl->destroyWidgets();
    impl->listener = listener;
    impl->buildMainWindow();
    impl->buildSheet();
}

void ViewBackendGtk::setWindowTitle(const std::string& text) {
    if (!impl->window) return;
    gtk_window_set_title(GTK_WINDOW(impl->window), text.c_str());
    gtk_label_set_text(GTK_LABEL(impl->headerTitle), text.c_str());
}

void ViewBackendGtk::setContentSize(int width, int height) {
    if (!impl->content) return;
    gtk_widget_set_size_request(impl->content, width, height);
    gtk_widget_queue_resize(impl->window);
}

void ViewBackendGtk::setFloating(bool floating) {
    if (impl->window) gtk_window_set_keep_above(GTK_WINDOW(impl->window), floating ? TRUE : FALSE);
}

void ViewBackendGtk::showWindow() {
    if (!impl->window) return;
    gtk_widget_show(impl->window);
    gtk_window_present(GTK_WINDOW(impl->window));
}

void ViewBackendGtk::setText(Control control, const std::string& text) {
    GtkWidget* w = impl->widget(control);
    if (!w) return;
    if (GTK_IS_LABEL(w))
        gtk_label_set_text(GTK_LABEL(w), text.c_str());
    else if (GTK_IS_ENTRY(w))
        gtk_entry_set_text(GTK_ENTRY(w), text.c_str());
    else if (GTK_IS_BUTTON(w) && control != kCloseBox)
        gtk_button_set_label(GTK_BUTTON(w), text.c_str());
}

std::string ViewBackendGtk::text(Control control) {
    GtkWidget* w = impl->widget(control);
    const char* t = nullptr;
    if (!w) return std::string();
    if (GTK_IS_LABEL(w))
        t = gtk_label_get_text(GTK_LABEL(w));
    else if (GTK_IS_ENTRY(w))
        t = gtk_entry_get_text(GTK_ENTRY(w));
    else if (GTK_IS_BUTTON(w))
        t = gtk_button_get_label(GTK_BUTTON(w));
    return t ? std::string(t) : std::string();
}

void ViewBackendGtk::setVisible(Control control, bool visible) {
    if (GtkWidget* w = impl->widget(control)) gtk_widget_set_visible(w, visible ? TRUE : FALSE);
}

void ViewBackendGtk::setEnabled(Control control, bool enabled) {
    if (control == kCloseBox) impl->closeBoxEnabled = enabled;
    if (GtkWidget* w = impl->widget(control)) gtk_widget_set_sensitive(w, enabled ? TRUE : FALSE);
}

void ViewBackendGtk::setChecked(Control control, bool checked) {
    GtkWidget* w = impl->widget(control);
    if (!w || !GTK_IS_TOGGLE_BUTTON(w)) return;
    impl->settingCheck = true;
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w), checked ? TRUE : FALSE);
    impl->settingCheck = false;
}

bool ViewBackendGtk::isChecked(Control control) {
    GtkWidget* w = impl->widget(control);
    return w && GTK_IS_TOGGLE_BUTTON(w) && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w));
}

void ViewBackendGtk::setProgress(double value) {
    GtkWidget* w = impl->widget(kProgressBar);
    if (w) gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(w), std::min(100.0, std::max(0.0, value)) / 100.0);
}

bool ViewBackendGtk::setImage(Control control, const std::string& name) {
    GtkWidget* w = impl->widget(control);
    if (!w || !GTK_IS_IMAGE(w)) return false;
    GdkPixbuf* pixbuf = impl->loadImage(name, kIconSize);
    if (!pixbuf) return false;
    gtk_image_set_from_pixbuf(GTK_IMAGE(w), pixbuf);
    g_object_unref(pixbuf);
    return true;
}

void ViewBackendGtk::setLink(Control control, const std::string& text, const std::string& url) {
    GtkWidget* w = impl->widget(control);
    if (!w || !GTK_IS_LABEL(w)) return;
    gchar* markup = g_markup_printf_escaped("<a href=\"%s\"><u>%s</u></a>", url.c_str(), text.c_str());
    gtk_label_set_markup(GTK_LABEL(w), markup);
    g_free(markup);
    gtk_label_set_selectable(GTK_LABEL(w), TRUE);
}

void ViewBackendGtk::focus(Control control) {
    if (GtkWidget* w = impl->widget(control)) gtk_widget_grab_focus(w);
}

void ViewBackendGtk::endSheet(int code) {
    if (impl->sheet) gtk_widget_hide(impl->sheet);
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->sheetEnded = true;
    impl->sheetCode = code;
    impl->changed.notify_all();
}

bool ViewBackendGtk::isMainThread() const {
    return impl->onMainThread();
}

void ViewBackendGtk::performOnMainThread(std::function<void()> work, bool wait) {
    if (impl->onMainThread()) {
        if (!closed()) work();
        return;
    }
    std::shared_ptr<Impl::Work> item = std::make_shared<Impl::Work>();
    item->run = std::move(work);
    std::unique_lock<std::mutex> lock(impl->mutex);
    if (impl->closedFlag) return;
    impl->queue.push_back(item);
    g_idle_add_full(G_PRIORITY_DEFAULT, &Impl::runOne, impl.get(), nullptr);
    if (wait) impl->changed.wait(lock, [&] { return item->done || impl->closedFlag; });
}

void ViewBackendGtk::runMainLoop() {
    impl->iterateUntil([] { return false; });
    // Work not yet run is dropped; its waiters are released by the flag.
    impl->close();
    impl->destroyWidgets();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

void ViewBackendGtk::quitMainLoop() {
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        impl->quitFlag = true;
        impl->changed.notify_all();
    }
    g_main_context_wakeup(nullptr);
}

bool ViewBackendGtk::closed() const {
    std::lock_guard<std::mutex> lock(impl->mutex);
    return impl->closedFlag;
}

int ViewBackendGtk::runSheet() {
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        if (impl->closedFlag) return kNoAnswer;
        impl->sheetEnded = false;
        impl->sheetCode = kNoAnswer;
    }
    if (impl->onMainThread()) {
        impl->showSheet();
        impl->iterateUntil([this] {
            std::lock_guard<std::mutex> lock(impl->mutex);
            return impl->sheetEnded;
        });
    } else {
        Impl* i = impl.get();
        performOnMainThread([i] { i->showSheet(); }, false);
        std::unique_lock<std::mutex> lock(impl->mutex);
        impl->changed.wait(lock, [this] { return impl->sheetEnded || impl->closedFlag; });
    }
    std::lock_guard<std::mutex> lock(impl->mutex);
    return impl->sheetEnded ? impl->sheetCode : kNoAnswer;
}

int ViewBackendGtk::runAlert(const Alert& alert) {
    std::shared_ptr<Impl::AlertState> state = std::make_shared<Impl::AlertState>();
    if (closed()) return kNoAnswer;
    if (impl->onMainThread()) {
        impl->showAlert(alert, state);
        impl->iterateUntil([this, state] {
            std::lock_guard<std::mutex> lock(impl->mutex);
            return state->done;
        });
    } else {
        Impl* i = impl.get();
        performOnMainThread([i, alert, state] { i->showAlert(alert, state); }, false);
        std::unique_lock<std::mutex> lock(impl->mutex);
        impl->changed.wait(lock, [this, state] { return state->done || impl->closedFlag; });
    }
    std::lock_guard<std::mutex> lock(impl->mutex);
    return state->done ? state->answer : kNoAnswer;
}

}  // namespace platform
