// libFuzzer target: query texts parsed and checked against one fixed model that
// has globals of every kind, templates with parameters, a dynamic template and a
// system of three processes. Each query may only add document errors or end in
// a model exception.
//
// The model is loaded once and reloaded every reload_period inputs and after
// any input that ended in an exception, so the memory each parse adds (its
// positions) stays bounded; the errors, warnings and string literals a query
// adds are dropped after it, so each input sees the document as loaded.

#include "fuzz_support.h"

#include "qova/builders/document_builder.h"
#include "qova/checking/model_loader.h"
#include "qova/checking/type_checker.h"
#include "qova/document/document.h"
#include "qova/parser/parser.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace QOVA;

const char* const fixed_model = R"(<?xml version="1.0" encoding="utf-8"?>
<nta>
<declaration>const int N = 3;
typedef int[0,N-1] id_t;
typedef struct { int a; bool b; int arr[2]; } S;
S s = { 1, true, { 2, 3 } };
int a[N] = { 1, 2, 3 };
int[0,10] bounded;
bool flag;
double d = 0.5;
clock x, y;
hybrid clock h;
chan c[N];
broadcast chan bc;
urgent chan uc;
meta int m;
int f(int &amp;r, const int v) {
  int l = v;
  for (i : id_t) { r += i; }
  return l + r;
}
bool g(int v) { return v &gt; 0; }
dynamic D(int k);</declaration>
<template><name>P</name><parameter>const id_t id</parameter>
<declaration>clock z; int loc;</declaration>
<location id="a"><name>A</name><label kind="invariant">z &lt;= 5</label></location>
<location id="b"><name>B</name><urgent/></location>
<location id="cc"><name>C</name><committed/></location>
<init ref="a"/>
<transition controllable="false"><source ref="a"/><target ref="b"/><label kind="select">e : id_t</label><label kind="guard">z &gt;= 1 &amp;&amp; e != id</label><label kind="synchronisation">c[e]!</label><label kind="assignment">z = 0, loc = e</label></transition>
<transition><source ref="b"/><target ref="cc"/><label kind="synchronisation">c[id]?</label><label kind="assignment">loc = f(loc, 2)</label></transition>
<transition><source ref="cc"/><target ref="a"/><label kind="synchronisation">bc!</label><label kind="assignment">spawn D(id)</label></transition>
</template>
<template><name>D</name><parameter>int k</parameter>
<location id="d0"><name>D0</name></location><location id="d1"><name>D1</name></location><init ref="d0"/>
<transition><source ref="d0"/><target ref="d1"/><label kind="guard">k &gt; 0</label><label kind="assignment">exit()</label></transition>
</template>
<template><name>Q</name><location id="q"><name>Q0</name></location><init ref="q"/>
<transition><source ref="q"/><target ref="q"/><label kind="synchronisation">bc?</label></transition>
</template>
<system>P0 = P(0);
system P0, P, Q;</system>
</nta>
)";

constexpr unsigned reload_period = 512;

/** Keeps the parsed queries as a query builder does. */
class QueryCollector : public DocumentBuilder
{
public:
    using DocumentBuilder::DocumentBuilder;
    void property() override
    {
        queries.push_back(getExpressions().back());
        getExpressions().pop_back();
    }
    void subjection(const char*) override {}
    void imitation(const char*) override {}
    void strategyDeclaration(const char*) override {}
    std::vector<expression_t> queries;
};

std::unique_ptr<Document> load_fixed_model()
{
    auto document = std::make_unique<Document>();
    if (loadXMLBuffer(fixed_model, *document, true) != 0 || document->hasErrors())
        fuzz::fault("the fixed model does not load",
                    document->hasErrors() ? document->errors[0].toString() : std::string("reader failed"));
    return document;
}

std::unique_ptr<Document> model;
unsigned inputs_since_load = 0;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!model || inputs_since_load >= reload_period) {
        model.reset();  // the old document goes before the new one is read
        model = load_fixed_model();
        inputs_since_load = 0;
    }
    ++inputs_since_load;
    const std::size_t strings_at_load = model->strings.size();
    const std::string text(reinterpret_cast<const char*>(data), size);
    bool clean = false;
    fuzz::expect_model_outcome([&] {
        QueryCollector collector(*model);
        parseProperty(text.c_str(), &collector, "");
        TypeChecker checker(*model, false);
        for (const expression_t& q : collector.queries)
            checker.checkProperty(q);
        clean = true;
    });
    if (!clean) {
        inputs_since_load = reload_period;
    } else {
        model->errors.clear();
        model->warnings.clear();
        model->strings.resize(strings_at_load);
    }
    return 0;
}
