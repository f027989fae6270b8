/*
 * Builds, searches and takes apart the element tree of a simulated window. Parents own their
 * children through shared pointers, while children point back with plain ones, so each path that
 * drops a child detaches its whole subtree first.
 */
#include "platform/sim/element.hpp"

#include <algorithm>

namespace kelm::platform::sim {

SimElement::SimElement(ElementSpec spec)
    : name(std::move(spec.name)),
      automation_id(std::move(spec.automation_id)),
      class_name(std::move(spec.class_name)),
      control_type(std::move(spec.control_type)),
      bounds(spec.bounds),
      enabled(spec.enabled),
      offscreen(spec.offscreen),
      fill(spec.fill) {}

SimElement::~SimElement() {
    // Children that outlive us (held by a live UI Automation object) must not walk up to us.
    for (auto& c : children_)
        c->detach();
}

// The reference stays good while more children are added, because the vector holds pointers and
// not the elements themselves.
SimElement& SimElement::add(ElementSpec spec) {
    auto child = std::make_shared<SimElement>(std::move(spec));
    child->parent_ = this;
    children_.push_back(child);
    return *child;
}

void SimElement::remove_child(const SimElement& child) {
    auto it = std::find_if(children_.begin(), children_.end(),
                           [&](const auto& c) { return c.get() == &child; });
    if (it == children_.end())
        return;
    (*it)->detach();
    children_.erase(it);
}

void SimElement::clear_children() {
    for (auto& c : children_)
        c->detach();
    children_.clear();
}

// Marks the whole subtree, so that window() stops at the element itself and does not follow a
// parent pointer that may be stale.
void SimElement::detach() {
    detached_ = true;
    for (auto& c : children_)
        c->detach();
}

Hwnd SimElement::window() const {
    for (const SimElement* e = this; e != nullptr; e = e->parent_) {
        if (e->detached_)
            return 0;
        // Only the top element's handle counts; a tree that belongs to no window answers 0.
        if (e->parent_ == nullptr)
            return e->root_window_;
    }
    return 0;
}

// Turns a reference into shared ownership. It looks at direct children only and answers null for
// others.
std::shared_ptr<SimElement> SimElement::shared_child(const SimElement& child) const {
    for (const auto& c : children_) {
        if (c.get() == &child)
            return c;
    }
    return nullptr;
}

SimElement* SimElement::find_by_automation_id(const std::u16string& id) {
    if (automation_id == id)
        return this;
    for (auto& c : children_) {
        if (auto* hit = c->find_by_automation_id(id))
            return hit;
    }
    return nullptr;
}

SimElement* SimElement::find_by_name(const std::u16string& wanted) {
    if (name == wanted)
        return this;
    for (auto& c : children_) {
        if (auto* hit = c->find_by_name(wanted))
            return hit;
    }
    return nullptr;
}

}  // namespace kelm::platform::sim
