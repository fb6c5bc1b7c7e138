// libFuzzer target: query texts parsed by the engine's own query builder and
// compiled by its model checker against one fixed model that has globals of
// every kind, templates with parameters, a dynamic template and a system of
// three processes. The builder's real operations run (the strategy, under,
// imitate, chart and learning forms included): a query may only add document
// errors or end in an exception the command loop answers as the query's own
// failure (an evaluation error with its position, a logic error of the query,
// a run-time error of the engine). Anything else (a builder's exception leaving
// the parse, a printer's logic_error, a Bug) is a finding.
//
// The model is loaded once and reloaded every reload_period inputs and after
// any input that ended in an exception, so the memory each parse adds (its
// positions) stays bounded; the errors, warnings and string literals a query
// adds are dropped after it, so each input sees the document as loaded.

#include "fuzz_support.h"

#include "base/errors.h"
#include "base/exceptions.h"
#include "model/errors.h"
#include "qova/checking/model_loader.h"
#include "qova/document/document.h"
#include "verifier/checker/model_checker.h"
#include "verifier/property_builder.h"
#include "verifier/verification_options.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <typeinfo>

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

/** The fixed model with its compiled checker and the checker's query builder
 * (destroyed in that order, the builder first). */
struct Loaded
{
    std::unique_ptr<Document> document = std::make_unique<Document>();
    std::shared_ptr<ModelChecker> checker;
    std::shared_ptr<PropertyBuilder> builder;

    Loaded()
    {
        if (loadXMLBuffer(fixed_model, *document, true) != 0 || document->hasErrors())
            fuzz::fault("the fixed model does not load",
                        document->hasErrors() ? document->errors[0].toString() : std::string("reader failed"));
        VerificationOptions options;
        options.seed = 1;
        checker = std::make_shared<ModelChecker>(document.get(), options);
        checker->compileSystem();
        if (document->hasErrors())
            fuzz::fault("the fixed model does not compile", document->errors[0].toString());
        builder = checker->createPropertyBuilder();
    }
    ~Loaded()
    {
        builder.reset();
        checker.reset();
    }
};

std::unique_ptr<Loaded> model;
unsigned inputs_since_load = 0;

/** Parses and compiles one query text; true when no exception ended it. */
bool parse_and_compile(const std::string& text)
{
    try {
        if (model->builder->parseSingle(text.c_str()) == PropertyBuilder::QueryCount::one) {
            PropertyRecord record = std::move(model->builder->getProperties().back());
            model->builder->clear();
            std::shared_ptr<AbstractJob> job = std::make_shared<BasicJob>(std::move(record));
            model->checker->compileProperty(job);
        }
        return true;
    } catch (const CannotEvaluateExpression&) {
    } catch (const Bug& e) {
        fuzz::fault("Bug", e.what());
    } catch (const LogicError&) {
    } catch (const RuntimeException&) {
    } catch (const std::bad_alloc&) {
    } catch (const std::exception& e) {
        fuzz::fault(typeid(e).name(), e.what());
    } catch (...) {
        fuzz::fault("unexpected exception of no standard type");
    }
    return false;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!model || inputs_since_load >= reload_period) {
        model.reset();  // the old document goes before the new one is read
        model = std::make_unique<Loaded>();
        inputs_since_load = 0;
    }
    ++inputs_since_load;
    Document& document = *model->document;
    const std::size_t strings_at_load = document.strings.size();
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (!parse_and_compile(text)) {
        inputs_since_load = reload_period;
    } else {
        model->builder->clear();
        document.errors.clear();
        document.warnings.clear();
        document.strings.resize(strings_at_load);
    }
    return 0;
}
