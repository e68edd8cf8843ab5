// The menu bar: the shell's menu model as a GMenuModel on the application, custom items reporting
// their id through one action, the standard items done here.
#include "gtk/glue.h"
#include "shell/app/menu_model.h"

namespace kestrova {
namespace {

// One action with a string parameter serves every custom item. The item's id travels as the
// target, so adding a menu item never registers a new action.
constexpr const char* kMenuAction = "menu";  // app.menu('<id>') for every custom item

// One row per standard item that the menu knows how to perform. Its name becomes the action
// "app.<name>".
struct Standard {
  PredefinedAction action;
  const char* name;
  const char* accel;  // shown beside the label; empty when the item has none here
  bool bind;          // whether the application takes the key (else the web view keeps it)
};

// Editing keys stay with the web view, which knows the focused field and its selection; the menu
// shows them and performs the same commands when chosen.
constexpr Standard kStandard[] = {
    {PredefinedAction::Hide, "hide", "<Primary>h", true},
    {PredefinedAction::HideOthers, "hide-others", "", false},
    {PredefinedAction::ShowAll, "show-all", "", false},
    {PredefinedAction::Quit, "quit", "<Primary>q", true},
    {PredefinedAction::Undo, "undo", "<Primary>z", false},
    {PredefinedAction::Redo, "redo", "<Primary><Shift>z", false},
    {PredefinedAction::Cut, "cut", "<Primary>x", false},
    {PredefinedAction::Copy, "copy", "<Primary>c", false},
    {PredefinedAction::Paste, "paste", "<Primary>v", false},
    {PredefinedAction::SelectAll, "select-all", "<Primary>a", false},
};

// Linear search of kStandard. It returns null for an action the table lacks, and install_menu_bar
// turns that into a failure.
const Standard* standard_of(PredefinedAction action) {
  for (const Standard& standard : kStandard) {
    if (standard.action == action) return &standard;
  }
  return nullptr;
}

// Does nothing once the view has been destroyed and glue.view is null.
void editing(GtkPlatform::Glue& glue, const char* command) {
  if (glue.view) webkit_web_view_execute_editing_command(glue.view, command);
}

// All standard actions share this handler and are told apart by their action name.
void on_standard(GSimpleAction* action, GVariant*, gpointer data) {
  auto& glue = *static_cast<GtkPlatform::Glue*>(data);
  const std::string name = g_action_get_name(G_ACTION(action));
  if (name == "quit") {
    request_quit(glue);
  } else if (name == "hide") {
    // Desktops here have no "hide the application"; the nearest is minimising its window.
    if (glue.window) gtk_window_iconify(glue.window);
  } else if (name == "undo") {
    editing(glue, WEBKIT_EDITING_COMMAND_UNDO);
  } else if (name == "redo") {
    editing(glue, WEBKIT_EDITING_COMMAND_REDO);
  } else if (name == "cut") {
    editing(glue, WEBKIT_EDITING_COMMAND_CUT);
  } else if (name == "copy") {
    editing(glue, WEBKIT_EDITING_COMMAND_COPY);
  } else if (name == "paste") {
    editing(glue, WEBKIT_EDITING_COMMAND_PASTE);
  } else if (name == "select-all") {
    editing(glue, WEBKIT_EDITING_COMMAND_SELECT_ALL);
  }
  // hide-others and show-all have no meaning on these desktops.
}

// The parameter is the string target set in install_menu_bar, for example the id of the chosen
// item. Without a handler the choice is dropped.
void on_custom(GSimpleAction*, GVariant* parameter, gpointer data) {
  auto& glue = *static_cast<GtkPlatform::Glue*>(data);
  const std::string id = g_variant_get_string(parameter, nullptr);
  if (glue.menu_handler) glue.menu_handler(id);
}

// The keys of an accelerator as GTK names them; the zoom keys also answer to the keypad and to
// "=" (which carries "+" on most layouts).
std::vector<std::string> gtk_accels(const std::string& accelerator) {
  // Returns an empty list when the accelerator does not parse, and the caller reports it as
  // unknown. Worked case: with primary set and key "plus", the list is <Primary>plus,
  // <Primary>equal and <Primary>KP_Add.
  const auto keys = parse_accelerator(accelerator);
  if (!keys) return {};
  std::string modifiers;
  if (keys->primary) modifiers += "<Primary>";
  if (keys->shift) modifiers += "<Shift>";
  if (keys->alt) modifiers += "<Alt>";
  std::vector<std::string> accels = {modifiers + keys->key};
  if (keys->key == "plus") {
    accels.push_back(modifiers + "equal");
    accels.push_back(modifiers + "KP_Add");
  } else if (keys->key == "minus") {
    accels.push_back(modifiers + "KP_Subtract");
  } else if (keys->key == "0") {
    accels.push_back(modifiers + "KP_0");
  }
  return accels;
}

// GTK wants a null-terminated array of C strings. The pointers stay valid only while accels lives,
// which covers the call.
void set_accels(GtkApplication* app, const std::string& detailed,
                const std::vector<std::string>& accels) {
  std::vector<const char*> list;
  for (const std::string& accel : accels) list.push_back(accel.c_str());
  list.push_back(nullptr);
  gtk_application_set_accels_for_action(app, detailed.c_str(), list.data());
}

}  // namespace

// Adds one action per kStandard row plus the shared custom action to the application. Only rows
// with bind take their key. For the rest, the accel string only labels the menu item, and the web
// view keeps the key.
void install_menu_actions(GtkPlatform::Glue& glue) {
  GActionMap* map = G_ACTION_MAP(glue.app);
  for (const Standard& standard : kStandard) {
    g_autoptr(GSimpleAction) action = g_simple_action_new(standard.name, nullptr);
    g_signal_connect(action, "activate", G_CALLBACK(on_standard), &glue);
    g_action_map_add_action(map, G_ACTION(action));
    if (standard.bind) {
      set_accels(glue.app, std::string("app.") + standard.name, {standard.accel});
    }
  }
  g_autoptr(GSimpleAction) custom = g_simple_action_new(kMenuAction, G_VARIANT_TYPE_STRING);
  g_signal_connect(custom, "activate", G_CALLBACK(on_custom), &glue);
  g_action_map_add_action(map, G_ACTION(custom));
}

// Builds one submenu per entry. Separators split items into sections, and an empty section is
// never appended, so repeated or trailing separators leave no gap. A failure returns early, before
// any menu bar is set. Accelerators already set for earlier items stay set.
Status<> install_menu_bar(GtkPlatform::Glue& glue, const std::vector<Submenu>& menu_bar) {
  g_autoptr(GMenu) bar = g_menu_new();
  for (const Submenu& submenu : menu_bar) {
    g_autoptr(GMenu) menu = g_menu_new();
    g_autoptr(GMenu) section = g_menu_new();
    // Drops this code's reference to the finished section and starts a new one. The separator case
    // and the end of each submenu both need a fresh section.
    const auto close_section = [&] {
      if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0) {
        g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
      }
      g_object_unref(section);
      section = g_menu_new();
    };
    for (const MenuItem& item : submenu.items) {
      switch (item.kind) {
        case MenuItem::Kind::Separator:
          close_section();
          break;
        case MenuItem::Kind::Predefined: {
          const Standard* standard = standard_of(item.action);
          if (!standard) return fail("unknown standard menu item: " + item.label);
          g_autoptr(GMenuItem) entry =
              g_menu_item_new(item.label.c_str(), (std::string("app.") + standard->name).c_str());
          // Only a non-empty accel is shown. Whether the key actually triggers the item depends on
          // the row's bind flag.
          if (*standard->accel) g_menu_item_set_attribute(entry, "accel", "s", standard->accel);
          g_menu_append_item(section, entry);
          break;
        }
        case MenuItem::Kind::Custom: {
          g_autoptr(GMenuItem) entry = g_menu_item_new(item.label.c_str(), nullptr);
          g_menu_item_set_action_and_target_value(entry,
                                                  (std::string("app.") + kMenuAction).c_str(),
                                                  g_variant_new_string(item.id.c_str()));
          g_menu_append_item(section, entry);
          if (!item.accelerator.empty()) {
            const std::vector<std::string> accels = gtk_accels(item.accelerator);
            if (accels.empty()) return fail("unknown accelerator: " + item.accelerator);
            // ref_sink makes the target a normal reference that g_autoptr can release. The
            // detailed name embeds the id as GVariant text, in the form app.menu('<id>'), so the
            // key reaches the same item.
            g_autoptr(GVariant) target = g_variant_ref_sink(g_variant_new_string(item.id.c_str()));
            g_autofree char* detailed =
                g_action_print_detailed_name((std::string("app.") + kMenuAction).c_str(), target);
            set_accels(glue.app, detailed, accels);
          }
          break;
        }
      }
    }
    // Closes the last section, since items after the final separator would otherwise never be
    // appended.
    close_section();
    g_menu_append_submenu(bar, submenu.title.c_str(), G_MENU_MODEL(menu));
  }
  // Replaces whatever menu bar the application had before.
  gtk_application_set_menubar(glue.app, G_MENU_MODEL(bar));
  return Ok{};
}

Status<> GtkPlatform::set_menu(const std::vector<Submenu>& menu_bar) {
  // Before the loop has created the application there is nothing to attach the menu to.
  if (!glue_->app) return fail("the application is not running");
  return install_menu_bar(*glue_, menu_bar);
}

void GtkPlatform::set_menu_handler(MenuHandler handler) {
  // The handler is assigned on the main thread, which is where on_custom reads it.
  on_main(
      [this, handler = std::move(handler)]() mutable { glue_->menu_handler = std::move(handler); });
}

}  // namespace kestrova
