/*
 * Reads bundles through lilv and copies what they declare into plain structs, and numbers URIs for
 * the plug-ins and UIs of a world. World::Load fills a lilv world, which Plugins and Find then
 * query through describe and describePort. The resulting PluginDesc holds its own strings, so it
 * can outlive the world, while the pointer from World::plugin belongs to the world. Nodes that
 * lilv hands over are freed here once their text is copied; borrowed ones are left alone. URIDMap
 * stands apart from lilv and guards its tables with its own mutex.
 */
#include "host/lv2/world.h"

#include <lv2/core/lv2.h>
#include <lv2/port-props/port-props.h>
#include <lv2/units/units.h>

#include <filesystem>

namespace vexa::host::lv2 {

namespace {

// Frees a lilv node when it goes.
struct node {
  LilvNode* n;
  explicit node(LilvNode* p) : n(p) {}
  // The node made here is owned, so the wrapper must outlive each lilv call it is passed to.
  // Copying is deleted because two wrappers would free the same node.
  node(LilvWorld* w, const char* uri) : n(lilv_new_uri(w, uri)) {}
  ~node() { lilv_node_free(n); }
  node(const node&) = delete;
  node& operator=(const node&) = delete;
  operator const LilvNode*() const { return n; }
};

// A missing node becomes an empty string, so callers need not test optional properties first.
std::string text(const LilvNode* n) {
  if (n == nullptr) return {};
  if (lilv_node_is_uri(n)) return lilv_node_as_uri(n);
  return lilv_node_as_string(n) ? lilv_node_as_string(n) : "";
}

std::vector<std::string> uris(const LilvNodes* nodes) {
  std::vector<std::string> out;
  LILV_FOREACH(nodes, i, nodes) out.push_back(text(lilv_nodes_get(nodes, i)));
  return out;
}

// Gives no value for a missing or non-numeric node, which keeps an undeclared range apart from a
// declared 0. Integers are accepted too: a default written as 1 reads as 1.0.
std::optional<float> number(const LilvNode* n) {
  if (n == nullptr || !(lilv_node_is_float(n) || lilv_node_is_int(n))) return std::nullopt;
  return lilv_node_as_float(n);
}

PortDesc describePort(LilvWorld* w, const LilvPlugin* p, const LilvPort* port) {
  PortDesc d;
  d.index = lilv_port_get_index(p, port);
  // The symbol is borrowed from the port, unlike the name below, which has to be freed.
  d.symbol = text(lilv_port_get_symbol(p, port));
  LilvNode* name = lilv_port_get_name(p, port);
  d.name = text(name);
  lilv_node_free(name);
  node audio(w, LV2_CORE__AudioPort), control(w, LV2_CORE__ControlPort),
      input(w, LV2_CORE__InputPort);
  // Audio is tested first, then control; a port of neither class, such as an atom port, becomes
  // Other.
  d.type = lilv_port_is_a(p, port, audio)     ? PortDesc::Type::Audio
           : lilv_port_is_a(p, port, control) ? PortDesc::Type::Control
                                              : PortDesc::Type::Other;
  d.input = lilv_port_is_a(p, port, input);
  LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
  // Bounds that are not declared leave their pointers null, which number turns into no value.
  lilv_port_get_range(p, port, &def, &min, &max);
  d.defaultValue = number(def);
  d.minimum = number(min);
  d.maximum = number(max);
  lilv_node_free(def);
  lilv_node_free(min);
  lilv_node_free(max);
  node logarithmic(w, LV2_PORT_PROPS__logarithmic), integer(w, LV2_CORE__integer),
      toggled(w, LV2_CORE__toggled), enumeration(w, LV2_CORE__enumeration),
      optional(w, LV2_CORE__connectionOptional), unitPred(w, LV2_UNITS__unit);
  d.logarithmic = lilv_port_has_property(p, port, logarithmic);
  d.integer = lilv_port_has_property(p, port, integer);
  d.toggled = lilv_port_has_property(p, port, toggled);
  d.enumeration = lilv_port_has_property(p, port, enumeration);
  d.connectionOptional = lilv_port_has_property(p, port, optional);
  if (LilvNodes* units = lilv_port_get_value(p, port, unitPred)) {
    const LilvNode* u = lilv_nodes_get_first(units);
    // A unit given by URI is kept as that URI. One described in the plug-in's own data has no such
    // URI, so its label is looked up; without a label the unit stays empty.
    if (lilv_node_is_uri(u)) {
      d.unit = text(u);
    } else {
      node label(w, "http://www.w3.org/2000/01/rdf-schema#label");
      if (LilvNode* l = lilv_world_get(w, u, label, nullptr)) {
        d.unit = text(l);
        lilv_node_free(l);
      }
    }
    lilv_nodes_free(units);
  }
  return d;
}

PluginDesc describe(LilvWorld* w, const LilvPlugin* p) {
  PluginDesc d;
  d.uri = text(lilv_plugin_get_uri(p));
  if (LilvNode* n = lilv_plugin_get_name(p)) {
    d.name = text(n);
    lilv_node_free(n);
  }
  if (const LilvPluginClass* c = lilv_plugin_get_class(p))
    d.className = text(lilv_plugin_class_get_uri(c));
  if (LilvNode* a = lilv_plugin_get_author_name(p)) {
    d.author = text(a);
    lilv_node_free(a);
  }
  if (LilvNode* a = lilv_plugin_get_author_homepage(p)) {
    d.authorHomepage = text(a);
    lilv_node_free(a);
  }
  d.binary = PathOfURI(lilv_node_as_uri(lilv_plugin_get_library_uri(p)));
  // Ports are stored in index order, so ports[i] has index i. UIHost relies on this when it sizes
  // its value arrays by the port count and addresses them by port index.
  for (uint32_t i = 0; i < lilv_plugin_get_num_ports(p); ++i)
    d.ports.push_back(describePort(w, p, lilv_plugin_get_port_by_index(p, i)));
  LilvNodes* required = lilv_plugin_get_required_features(p);
  d.requiredFeatures = uris(required);
  lilv_nodes_free(required);
  LilvNodes* optional = lilv_plugin_get_optional_features(p);
  d.optionalFeatures = uris(optional);
  lilv_nodes_free(optional);
  if (LilvUIs* uis = lilv_plugin_get_uis(p)) {
    LILV_FOREACH(uis, i, uis) {
      // The UI and its nodes belong to the collection, so everything is copied before
      // lilv_uis_free.
      const LilvUI* ui = lilv_uis_get(uis, i);
      UIDesc u;
      u.uri = text(lilv_ui_get_uri(ui));
      u.classes = uris(lilv_ui_get_classes(ui));
      u.binary = PathOfURI(lilv_node_as_uri(lilv_ui_get_binary_uri(ui)));
      u.bundle = PathOfURI(lilv_node_as_uri(lilv_ui_get_bundle_uri(ui)));
      d.uis.push_back(std::move(u));
    }
    lilv_uis_free(uis);
  }
  return d;
}

const char* unmapURID(LV2_URID_Unmap_Handle h, LV2_URID urid) {
  return static_cast<URIDMap*>(h)->Unmap(urid);
}

LV2_URID mapURI(LV2_URID_Map_Handle h, const char* uri) {
  // A null URI gives 0, which Map never hands out because its ids start at 1.
  return uri == nullptr ? 0 : static_cast<URIDMap*>(h)->Map(uri);
}

}  // namespace

std::string PathOfURI(const char* uri) {
  if (uri == nullptr) return {};
  char* path = lilv_file_uri_parse(uri, nullptr);
  std::string out = path ? path : "";
  // The parsed path was allocated by lilv, so it goes back through lilv_free after the copy.
  lilv_free(path);
  return out;
}

const PortDesc* PluginDesc::Port(std::string_view symbol) const {
  for (const PortDesc& p : ports) {
    if (p.symbol == symbol) return &p;
  }
  return nullptr;
}

size_t PluginDesc::AudioInputs() const {
  size_t n = 0;
  for (const PortDesc& p : ports) n += p.type == PortDesc::Type::Audio && p.input;
  return n;
}

size_t PluginDesc::AudioOutputs() const {
  size_t n = 0;
  for (const PortDesc& p : ports) n += p.type == PortDesc::Type::Audio && !p.input;
  return n;
}

URIDMap::URIDMap() {
  // Both structs carry this object's address as their handle, so a URIDMap must stay where it was
  // built while a plug-in or UI holds them.
  map_ = {this, mapURI};
  unmap_ = {this, unmapURID};
}

// Returns the same id for the same URI. A new one is appended and gets the new count as its id:
// the first URI is 1, and Unmap(1) reads uris_[0]. The lock covers both lookup and insertion, so
// two threads cannot give one URI two ids.
LV2_URID URIDMap::Map(std::string_view uri) {
  std::lock_guard lock(mu_);
  if (auto it = ids_.find(uri); it != ids_.end()) return it->second;
  // Each string has its own allocation, so pointers returned by Unmap stay valid when the vector
  // grows.
  uris_.push_back(std::make_unique<std::string>(uri));
  const auto id = static_cast<LV2_URID>(uris_.size());
  ids_.emplace(*uris_.back(), id);
  return id;
}

const char* URIDMap::Unmap(LV2_URID urid) {
  std::lock_guard lock(mu_);
  if (urid == 0 || urid > uris_.size()) return nullptr;
  return uris_[urid - 1]->c_str();
}

std::expected<std::shared_ptr<World>, Error> World::Load(std::string_view bundle,
                                                         std::string_view systemLV2) {
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::absolute(bundle, ec);
  if (ec || !std::filesystem::is_regular_file(dir / "manifest.ttl"))
    return std::unexpected(
        Error("lv2: " + std::string(bundle) + " is no LV2 bundle (no manifest.ttl)"));
  std::shared_ptr<World> w(new World());
  w->world_ = lilv_world_new();
  if (w->world_ == nullptr) return std::unexpected(Error("lv2: cannot make a lilv world"));
  const std::filesystem::path core = std::filesystem::path(systemLV2) / "core.lv2";
  // The specifications and classes can be loaded only once the core bundle is known to the world.
  // Without that folder the step is skipped and loading goes on.
  if (!systemLV2.empty() && std::filesystem::is_regular_file(core / "manifest.ttl")) {
    LilvNode* uri = lilv_new_file_uri(w->world_, nullptr, (core.string() + "/").c_str());
    lilv_world_load_bundle(w->world_, uri);
    lilv_node_free(uri);
    lilv_world_load_specifications(w->world_);
    lilv_world_load_plugin_classes(w->world_);
  }
  // The trailing slash is needed: lilv takes a bundle URI as a folder against which the manifest's
  // relative paths resolve.
  LilvNode* uri = lilv_new_file_uri(w->world_, nullptr, (dir.string() + "/").c_str());
  lilv_world_load_bundle(w->world_, uri);
  lilv_node_free(uri);
  return w;
}

World::~World() {
  if (world_ != nullptr) lilv_world_free(world_);
}

std::vector<PluginDesc> World::Plugins() const {
  std::vector<PluginDesc> out;
  const LilvPlugins* all = lilv_world_get_all_plugins(world_);
  LILV_FOREACH(plugins, i, all) out.push_back(describe(world_, lilv_plugins_get(all, i)));
  return out;
}

const LilvPlugin* World::plugin(std::string_view uri) const {
  LilvNode* n = lilv_new_uri(world_, std::string(uri).c_str());
  const LilvPlugin* p = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), n);
  lilv_node_free(n);
  return p;
}

// A URI match wins over a name. If several plug-ins share a name, the first one lilv lists is
// returned.
std::expected<PluginDesc, Error> World::Find(std::string_view uriOrName) const {
  if (const LilvPlugin* p = plugin(uriOrName)) return describe(world_, p);
  for (PluginDesc& d : Plugins()) {
    if (d.name == uriOrName) return std::move(d);
  }
  return std::unexpected(Error("lv2: no plug-in " + std::string(uriOrName)));
}

}  // namespace vexa::host::lv2
