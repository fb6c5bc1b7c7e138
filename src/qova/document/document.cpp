/*
 * Finds templates and process priorities by name, writes channel priorities as model text and
 * defines the special members of function_t. Lookups return pointers to records that the document
 * keeps and owns.
 */
#include "qova/document/document.h"

#include "qova/document/statement.h"

namespace QOVA {

// These are defaulted here because the unique_ptr to BlockStatement needs the complete class,
// which the header only declares.
function_t::function_t() = default;
function_t::function_t(function_t&&) noexcept = default;
function_t& function_t::operator=(function_t&&) noexcept = default;
function_t::~function_t() = default;

std::vector<template_t*>& Document::getDynamicTemplates()
{
    // The cached pointers are rebuilt only when the counts differ. Growth of the std::list leaves
    // earlier pointers valid.
    if (dynamicTemplatesVec.size() != dynamicTemplates.size()) {
        dynamicTemplatesVec.clear();
        for (template_t& t : dynamicTemplates)
            dynamicTemplatesVec.push_back(&t);
    }
    return dynamicTemplatesVec;
}

template_t* Document::findDynamicTemplate(const std::string& name)
{
    for (template_t& t : dynamicTemplates)
        if (t.uid.getName() == name)
            return &t;
    return nullptr;
}

// Ordinary templates take precedence over a dynamic one of the same name; null means neither list
// has it.
template_t* Document::findTemplate(const std::string& name)
{
    for (template_t& t : templates)
        if (t.uid.getName() == name)
            return &t;
    return findDynamicTemplate(name);
}

int32_t Document::getProcPriority(const char* name) const
{
    auto found = procPriority.find(name);
    return found != procPriority.end() ? found->second : 0;
}

std::string chan_priority_t::toString() const
{
    auto text = [](const expression_t& e) {
        std::string s = e.toString();
        return s.empty() ? std::string("default") : s;
    };
    std::string result = "chan priority " + text(head);
    for (const entry& e : tail) {
        // Only "<" gets a space in front, giving "a < b" but "a, b".
        if (e.first == '<')
            result += ' ';
        result += e.first;
        result += ' ';
        result += text(e.second);
    }
    return result;
}

bool template_t::isInvariant() const
{
    return !isTA && mode == "invariant";
}

}  // namespace QOVA
