// Test support: acts as the user on GTK windows found by widget name, from a
// test thread other than the main thread. Every look or gesture is run on
// the main thread through the runner the test gives (the window backend's
// performOnMainThread with waiting); waits poll with a generous bound.
// Screenshots are taken from the screen itself, so a dialog over the window
// shows as the user sees it. Header only; needs GTK 3 (test code only).
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class GtkTestDriver {
public:
    // Runs work on the main thread and returns once it has run.
    using Runner = std::function<void(std::function<void()>)>;
    explicit GtkTestDriver(Runner runner) : run_(std::move(runner)) {}

    // ---- Main-thread helpers (callable inside onMain) ----

    // The first widget named `name` in any window (internal children and
    // title bars included); null when there is none.
    static GtkWidget* find(const std::string& name) {
        GList* toplevels = gtk_window_list_toplevels();
        GtkWidget* found = nullptr;
        for (GList* l = toplevels; l && !found; l = l->next) found = search(GTK_WIDGET(l->data), name);
        g_list_free(toplevels);
        return found;
    }

    // Whether the widget exists and is on screen.
    static bool mapped(const std::string& name) {
        GtkWidget* w = find(name);
        return w && gtk_widget_get_mapped(w);
    }

    // The text a label, button or entry shows.
    static std::string textOf(GtkWidget* w) {
        const char* t = nullptr;
        if (GTK_IS_LABEL(w))
            t = gtk_label_get_text(GTK_LABEL(w));
        else if (GTK_IS_ENTRY(w))
            t = gtk_entry_get_text(GTK_ENTRY(w));
        else if (GTK_IS_BUTTON(w))
            t = gtk_button_get_label(GTK_BUTTON(w));
        return t ? t : "";
    }

    // ---- Any test thread ----

    // Runs `work` on the main thread and hands back its result.
    template <typename Work>
    auto onMain(Work work) -> decltype(work()) {
        using Result = decltype(work());
        Result result{};
        run_([&] { result = work(); });
        return result;
    }

    // Polls `condition` on the main thread until it holds; false after 30 s.
    bool waitUntil(const std::function<bool()>& condition) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            if (onMain([&] { return condition(); })) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    bool waitMapped(const std::string& name) {
        return waitUntil([&] { return mapped(name); });
    }

    std::string text(const std::string& name) {
        return onMain([&] {
            GtkWidget* w = find(name);
            return w ? textOf(w) : std::string("<no widget " + name + ">");
        });
    }

    // Clicks a button that is on screen and sensitive; false otherwise.
    bool click(const std::string& name) {
        return onMain([&] {
            GtkWidget* w = find(name);
            if (!w || !GTK_IS_BUTTON(w) || !gtk_widget_get_mapped(w) || !gtk_widget_is_sensitive(w)) return false;
            gtk_button_clicked(GTK_BUTTON(w));
            return true;
        });
    }

    // Types into an entry that is on screen, replacing its text.
    bool type(const std::string& name, const std::string& text) {
        return onMain([&] {
            GtkWidget* w = find(name);
            if (!w || !GTK_IS_ENTRY(w) || !gtk_widget_get_mapped(w)) return false;
            gtk_entry_set_text(GTK_ENTRY(w), text.c_str());
            return true;
        });
    }

    // Sends a key press to the window named `window` (as the keyboard would).
    bool key(const std::string& window, guint keyval) {
        return onMain([&] {
            GtkWidget* w = find(window);
            if (!w || !gtk_widget_get_mapped(w)) return false;
            GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
            event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(w)));
            event->key.keyval = keyval;
            event->key.time = GDK_CURRENT_TIME;
            GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
            gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
            gboolean handled = FALSE;
            g_signal_emit_by_name(w, "key-press-event", event, &handled);
            gdk_event_free(event);
            return handled == TRUE;
        });
    }

    // Asks the window system to close the window (its close request).
    bool closeRequest(const std::string& window) {
        return onMain([&] {
            GtkWidget* w = find(window);
            if (!w || !GTK_IS_WINDOW(w)) return false;
            gtk_window_close(GTK_WINDOW(w));
            return true;
        });
    }

    // Waits until every window on screen has been drawn again after now,
    // so that a screenshot shows the latest state.
    bool settle() {
        for (int round = 0; round < 2; ++round) {
            std::vector<std::pair<GtkWidget*, int>> drawn = onMain([] {
                std::vector<std::pair<GtkWidget*, int>> windows;
                for (GtkWidget* w : mappedToplevels()) {
                    windows.push_back({w, draws(w)});
                    gtk_widget_queue_draw(w);
                }
                return windows;
            });
            const bool ok = waitUntil([&] {
                const std::vector<GtkWidget*> now = mappedToplevels();
                for (const auto& d : drawn) {
                    bool stillMapped = false;
                    for (GtkWidget* w : now) stillMapped = stillMapped || w == d.first;
                    if (stillMapped && draws(d.first) <= d.second) return false;
                }
                return true;
            });
            if (!ok) return false;
        }
        onMain([] {
            gdk_display_sync(gdk_display_get_default());
            return true;
        });
        return true;
    }

    // Saves what the screen shows of the windows on it as a PNG file.
    bool screenshot(const std::string& path) {
        if (!settle()) return false;
        return onMain([&] {
            GdkRectangle area = {0, 0, 0, 0};
            bool any = false;
            for (GtkWidget* w : mappedToplevels()) {
                GdkRectangle frame;
                gdk_window_get_frame_extents(gtk_widget_get_window(w), &frame);
                if (!any)
                    area = frame;
                else
                    gdk_rectangle_union(&area, &frame, &area);
                any = true;
            }
            if (!any) return false;
            GdkWindow* root = gdk_get_default_root_window();
            const int rootWidth = gdk_window_get_width(root);
            const int rootHeight = gdk_window_get_height(root);
            GdkRectangle screen = {0, 0, rootWidth, rootHeight};
            if (!gdk_rectangle_intersect(&area, &screen, &area)) return false;
            GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, area.x, area.y, area.width, area.height);
            if (!shot) return false;
            const gboolean saved = gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr);
            g_object_unref(shot);
            return saved == TRUE;
        });
    }

private:
    static GtkWidget* search(GtkWidget* w, const std::string& name) {
        const char* n = gtk_widget_get_name(w);
        if (n && name == n) return w;
        if (!GTK_IS_CONTAINER(w)) return nullptr;
        struct Find {
            const std::string* name;
            GtkWidget* found;
        } find = {&name, nullptr};
        gtk_container_forall(
            GTK_CONTAINER(w),
            [](GtkWidget* child, gpointer data) {
                Find* f = static_cast<Find*>(data);
                if (!f->found) f->found = search(child, *f->name);
            },
            &find);
        return find.found;
    }

    static std::vector<GtkWidget*> mappedToplevels() {
        std::vector<GtkWidget*> out;
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* l = toplevels; l; l = l->next) {
            GtkWidget* w = GTK_WIDGET(l->data);
            if (gtk_widget_get_mapped(w) && gtk_widget_get_window(w)) out.push_back(w);
        }
        g_list_free(toplevels);
        return out;
    }

    // How often the window was drawn; counting starts at the first call.
    static int draws(GtkWidget* w) {
        static const char kKey[] = "jrx-test-draws";
        if (!g_object_get_data(G_OBJECT(w), kKey)) {
            g_object_set_data(G_OBJECT(w), kKey, GINT_TO_POINTER(1));
            g_signal_connect_after(w, "draw", G_CALLBACK(+[](GtkWidget* widget, cairo_t*, gpointer) -> gboolean {
                                       const int n = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), kKey));
                                       g_object_set_data(G_OBJECT(widget), kKey, GINT_TO_POINTER(n + 1));
                                       return FALSE;
                                   }),
                                   nullptr);
        }
        return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(w), kKey));
    }

    Runner run_;
};

}  // namespace testsupport
