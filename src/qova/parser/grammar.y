/* The one LALR(1) grammar of the model language (both syntaxes) and of the
 * query language. Its start symbol has one alternative per start token, which
 * the parse entry has the lexer deliver before the text. The grammar builds
 * nothing itself: every action calls the current builder, each call preceded
 * by setPosition over its source range; a TypeException thrown by a call is
 * handed to the builder's handleError and the action goes on.
 *
 * The productions stand in a fixed order; the comment after each gives its
 * rule number, by which the productions are referred to across the parser. */

%code requires {
#include "qova/parser/grammar_value.h"

#define YYLLOC_DEFAULT(Current, Rhs, N)            \
    do {                                           \
        if (N) {                                   \
            (Current).start = YYRHSLOC(Rhs, 1).start; \
            (Current).end = YYRHSLOC(Rhs, N).end;  \
        } else {                                   \
            (Current).start = YYRHSLOC(Rhs, 0).end; \
            (Current).end = YYRHSLOC(Rhs, 0).end;  \
        }                                          \
    } while (0)
}

%code top {
#include "qova/builders/document_builder.h"
#include "qova/builders/parser_builder.h"
#include "qova/document/kind.h"
#include "qova/document/type_exception.h"
#include "qova/parser/parse_messages.h"
#include "qova/parser/parse_state.h"

#include <cstdint>
#include <cstring>
#include <string>

// Fixed stacks of 200 entries; a push that fills the last one reports
// "memory exhausted" and ends the parse with result 2.
#define YYINITDEPTH 200
#define YYMAXDEPTH 200

// Fixed parser texts reach the user as "$" keys.
#define YY_(Msgid) QOVA::translateParseMessage(Msgid)

// The enlarged syntax-error buffer is remembered so that a parse left by an
// exception still releases it.
#define YYMALLOC QOVA::allocateMessageBuffer
#define YYFREE QOVA::releaseMessageBuffer
}

%code {
int xta_lex();
void xta_error(const char* message);

namespace {

inline QOVA::ParserBuilder& builder() { return *QOVA::parseState().builder; }

inline void setRange(const QOVA::GrammarLocation& first, const QOVA::GrammarLocation& last)
{
    builder().setPosition(static_cast<uint32_t>(first.start), static_cast<uint32_t>(last.end));
}

}  // namespace

/** A call of a query block in model text was refused: the block is reported
 * once, at the range of the refused call. Outside such a block the refusal
 * leaves the parse. */
static void refuseModelQuery()
{
    QOVA::ParseState& state = QOVA::parseState();
    if (!state.inModelQuery) throw;
    if (state.modelQueryReported) return;
    state.modelQueryReported = true;
    builder().handleError(QOVA::TypeException(QOVA::document_builder_text::QUERY_IN_MODEL));
}

// One builder call of an action: the range, then the call; a TypeException it
// throws becomes a document error at that range and the action goes on.
#define CALL(first, last, ...)                                      \
    do {                                                            \
        setRange((first), (last));                                  \
        try {                                                       \
            builder().__VA_ARGS__;                                  \
        } catch (const QOVA::TypeException& typeError) {            \
            builder().handleError(typeError);                       \
        } catch (const QOVA::NotSupportedException&) {              \
            refuseModelQuery();                                     \
        }                                                           \
    } while (0)
}

%define api.prefix {xta_}
%define api.value.type {QOVA::GrammarValue}
%define api.location.type {QOVA::GrammarLocation}
%define parse.error verbose
/* Reduce by default only in states without any other action, so that an
 * unexpected token is reported in the state that read it, with the tokens
 * that state could have taken, before any further reduction runs an action. */
%define lr.default-reduction consistent
%locations
%defines

/* Named tokens 258 to 487, in code order. */
%token T_ASSIGNMENT 258
%token T_ASSPLUS 259
%token T_ASSMINUS 260
%token T_ASSMULT 261
%token T_ASSDIV 262
%token T_ASSMOD 263
%token T_ASSOR 264
%token T_ASSAND 265
%token T_ASSXOR 266
%token T_ASSLSHIFT 267
%token T_ASSRSHIFT 268
%token T_EXCLAM 269
%token T_INCREMENT 270
%token T_DECREMENT 271
%token T_POWOP 272
%token T_MULT 273
%token T_DIV 274
%token T_MOD 275
%token T_PLUS 276
%token T_MINUS 277
%token T_OR 278
%token T_XOR 279
%token T_LSHIFT 280
%token T_RSHIFT 281
%token T_BOOL_AND 282
%token T_BOOL_OR 283
%token T_KW_AND 284
%token T_KW_OR 285
%token T_KW_XOR 286
%token T_KW_IMPLY 287
%token T_KW_NOT 288
%token T_SUP 289
%token T_INF 290
%token T_ABS 291
%token T_FABS 292
%token T_FMOD 293
%token T_FMA 294
%token T_FMAX 295
%token T_FMIN 296
%token T_FDIM 297
%token T_EXP 298
%token T_EXP2 299
%token T_EXPM1 300
%token T_LN 301
%token T_LOG 302
%token T_LOG10 303
%token T_LOG2 304
%token T_LOG1P 305
%token T_POW 306
%token T_SQRT 307
%token T_CBRT 308
%token T_HYPOT 309
%token T_SIN 310
%token T_COS 311
%token T_TAN 312
%token T_ASIN 313
%token T_ACOS 314
%token T_ATAN 315
%token T_ATAN2 316
%token T_SINH 317
%token T_COSH 318
%token T_TANH 319
%token T_ASINH 320
%token T_ACOSH 321
%token T_ATANH 322
%token T_ERF 323
%token T_ERFC 324
%token T_TGAMMA 325
%token T_LGAMMA 326
%token T_CEIL 327
%token T_FLOOR 328
%token T_TRUNC 329
%token T_ROUND 330
%token T_FINT 331
%token T_LDEXP 332
%token T_ILOGB 333
%token T_LOGB 334
%token T_NEXTAFTER 335
%token T_NEXTTOWARD 336
%token T_COPYSIGN 337
%token T_FPCLASSIFY 338
%token T_ISFINITE 339
%token T_ISINF 340
%token T_ISNAN 341
%token T_ISNORMAL 342
%token T_SIGNBIT 343
%token T_ISUNORDERED 344
%token T_RANDOM 345
%token T_RANDOM_ARCSINE 346
%token T_RANDOM_BETA 347
%token T_RANDOM_GAMMA 348
%token T_RANDOM_NORMAL 349
%token T_RANDOM_POISSON 350
%token T_RANDOM_TRI 351
%token T_RANDOM_WEIBULL 352
%token T_FORALL 353
%token T_EXISTS 354
%token T_FOREACH 355
%token T_SUM 356
%token T_LT 357
%token T_LEQ 358
%token T_EQ 359
%token T_NEQ 360
%token T_GEQ 361
%token T_GT 362
%token T_FOR 363
%token T_WHILE 364
%token T_DO 365
%token T_BREAK 366
%token T_CONTINUE 367
%token T_SWITCH 368
%token T_IF 369
%token T_ELSE 370
%token T_CASE 371
%token T_DEFAULT 372
%token T_RETURN 373
%token T_ASSERT 374
%token T_PRIORITY 375
%token T_TYPEDEF 376
%token T_STRUCT 377
%token T_CONST 378
%token T_OLDCONST 379
%token T_URGENT 380
%token T_BROADCAST 381
%token T_TRUE 382
%token T_FALSE 383
%token T_META 384
%token T_SYSTEM 385
%token T_PROCESS 386
%token T_STATE 387
%token T_BRANCHPOINT 388
%token T_COMMIT 389
%token T_INIT 390
%token T_TRANS 391
%token T_SELECT 392
%token T_GUARD 393
%token T_SYNC 394
%token T_ASSIGN 395
%token T_PROBABILITY 396
%token T_BEFORE 397
%token T_AFTER 398
%token T_PROGRESS 399
%token T_ARROW 400
%token T_UNCONTROL_ARROW 401
%token T_IO 402
%token T_QUERY 403
%token T_DEADLOCK 404
%token T_EF 405
%token T_EG 406
%token T_AF 407
%token T_AG 408
%token T_LEADSTO 409
%token T_RESULTSET 410
%token T_EF_PLUS 411
%token T_AG_PLUS 412
%token T_EF_MULT 413
%token T_AG_MULT 414
%token T_SCENARIO 415
%token T_CONTROL 416
%token T_CONTROL_T 417
%token T_SIMULATION 418
%token T_MINEXP 419
%token T_MAXEXP 420
%token T_MINPR 421
%token T_MAXPR 422
%token T_STRATEGY 423
%token T_LOAD_STRAT 424
%token T_SAVE_STRAT 425
%token T_SUBJECT 426
%token T_IMITATE 427
%token T_SIMULATE 428
%token T_GANTT 429
%token T_PMAX 430
%token T_PROBA 431
%token T_DIAMOND 432
%token T_BOX 433
%token T_HASH 434
%token T_ERROR 435
%token T_ID 436
%token T_TYPENAME 437
%token T_NAT 438
%token T_FLOATING 439
%token T_POS_NEG_MAX 440
%token T_IMPORT 441
%token T_CHARARR 442
%token T_LOCATION 443
%token T_BOOL 444
%token T_INT 445
%token T_CHAN 446
%token T_CLOCK 447
%token T_VOID 448
%token T_SCALAR 449
%token T_DOUBLE 450
%token T_STRING 451
%token T_NEW 452
%token T_NEW_DECLARATION 453
%token T_NEW_LOCAL_DECL 454
%token T_NEW_INST 455
%token T_NEW_SYSTEM 456
%token T_NEW_PARAMETERS 457
%token T_NEW_INVARIANT 458
%token T_NEW_GUARD 459
%token T_NEW_SYNC 460
%token T_NEW_ASSIGN 461
%token T_NEW_SELECT 462
%token T_EXPONENTIALRATE 463
%token T_OLD 464
%token T_OLD_DECLARATION 465
%token T_OLD_LOCAL_DECL 466
%token T_OLD_INST 467
%token T_OLD_PARAMETERS 468
%token T_OLD_INVARIANT 469
%token T_OLD_GUARD 470
%token T_OLD_ASSIGN 471
%token T_PROPERTY 472
%token T_EXPRESSION 473
%token T_EXPRESSION_LIST 474
%token T_XTA_PROCESS 475
%token T_INSTANCELINE 476
%token T_MESSAGE 477
%token T_UPDATE 478
%token T_CONDITION 479
%token T_MITL_AND 480
%token T_MITL_OR 481
%token T_MITL_NEXT 482
%token T_DYNAMIC 483
%token T_HYBRID 484
%token T_SPAWN 485
%token T_EXIT 486
%token T_NUMOF 487

/* The character tokens and the remaining named tokens, in the order in which
 * syntax error messages list expected tokens. */
%token 'A' 'M' 'U' 'W' 'R' '?' ':' '&'
%token T_MIN 488
%token T_MAX 489
%token UOPERATOR 490
%token '(' ')' '[' ']' '.' '\'' ';' ',' '{' '}' 'E' '\n'

/* Operator precedence, loosest first. */
%right T_ASSIGNMENT T_ASSPLUS T_ASSMINUS T_ASSMULT T_ASSDIV T_ASSMOD T_ASSOR T_ASSAND T_ASSXOR T_ASSLSHIFT T_ASSRSHIFT '?' ':'
%left T_BOOL_OR T_KW_OR T_KW_XOR T_KW_IMPLY
%left T_BOOL_AND T_KW_AND
%left T_OR
%left T_XOR
%left '&'
%left T_EQ T_NEQ
%left T_LT T_LEQ T_GEQ T_GT
%left T_MIN T_MAX
%left T_LSHIFT T_RSHIFT
%left T_PLUS T_MINUS
%left T_MULT T_DIV T_MOD
%left T_POWOP
%right UOPERATOR
%left '(' ')' '[' '.' '\''
%right T_INCREMENT T_DECREMENT

/* A discarded array suffix or index-type mark (error recovery, abandoned
 * parse) gives back its entry of the index-type counts. */
%destructor { QOVA::parseState().indexTypes.close(); } ArrayDeclBegin
%destructor { QOVA::parseState().indexTypes.decrement(); } IndexTypePushed

/* Three conflicts, each resolved by shifting:
 * - an else after a loop whose body is an if without else
 *   (if (a) while (b) if (c) x; else y;) binds to the nearest if;
 * - at the start of a query, 'A' followed by '[' opens an until formula
 *   («A[p U q]») rather than a subscript of a variable named A;
 * - at the start of a query, 'E' followed by '[' opens the bounds of an
 *   expectation query («E[<=10](max: x)») rather than a subscript of E. */
%expect 3

%start Veltra

%%

/* ---- Start rules (2-30) ---- */

Veltra
    : T_NEW XTA                      { CALL(@2, @2, done()); }         /* 2 */
    | T_NEW_DECLARATION Declarations                          /* 3 */
    | T_NEW_LOCAL_DECL ProcLocalDeclList                      /* 4 */
    | T_NEW_INST Declarations                                 /* 5 */
    | T_NEW_SYSTEM XTA                                        /* 6 */
    | T_NEW_PARAMETERS ParameterList                          /* 7 */
    | T_NEW_INVARIANT Expression                              /* 8 */
    | T_NEW_SELECT SelectList                                 /* 9 */
    | T_NEW_GUARD Expression         { CALL(@2, @2, procGuard()); }    /* 10 */
    | T_NEW_SYNC SyncExpr                                     /* 11 */
    | T_NEW_ASSIGN ExprList          { CALL(@2, @2, procUpdate()); }   /* 12 */
    | T_PROBABILITY Expression       { CALL(@2, @2, procProb()); }     /* 13 */
    | T_OLD OldXTA                   { CALL(@2, @2, done()); }         /* 14 */
    | T_OLD_DECLARATION OldDeclaration                        /* 15 */
    | T_OLD_LOCAL_DECL OldVarDeclList                         /* 16 */
    | T_OLD_INST Instantiations                               /* 17 */
    | T_OLD_PARAMETERS OldProcParamList                       /* 18 */
    | T_OLD_INVARIANT OldInvariant                            /* 19 */
    | T_OLD_GUARD OldGuardList       { CALL(@2, @2, procGuard()); }    /* 20 */
    | T_OLD_ASSIGN ExprList          { CALL(@2, @2, procUpdate()); }   /* 21 */
    | T_PROPERTY PropertyList                                 /* 22 */
    | T_EXPRESSION Expression                                 /* 23 */
    | T_EXPRESSION_LIST ExprList                              /* 24 */
    | T_XTA_PROCESS ProcDecl                                  /* 25 */
    | T_EXPONENTIALRATE ExpRate                               /* 26 */
    | T_MESSAGE MessExpr                                      /* 27 */
    | T_UPDATE ExprList              { CALL(@2, @2, procLscUpdate()); } /* 28 */
    | T_CONDITION Expression         { CALL(@2, @2, procCondition()); } /* 29 */
    | T_INSTANCELINE InstanceLineExpression                   /* 30 */
    ;

/* ---- Whole model, instantiations, instance lines, channel priorities,
 * system line, progress and gantt sections (31-79) ---- */

XTA
    : Declarations System QueryList                           /* 31 */
    ;

Instantiations
    : %empty                                                  /* 32 */
    | Instantiations Instantiation                            /* 33 */
    | error ';'                                               /* 34 */
    ;

/* The parameters of a partial instantiation are declared before
 * instantiationBegin; the arguments are pushed between the two calls. */
Instantiation
    : NonTypeId OptionalInstanceParameterList T_ASSIGNMENT NonTypeId '('
        { CALL(@1, @4, instantiationBegin($1.text, static_cast<std::size_t>($2.number), $4.text)); }  /* 35 */
      ArgList ')' ';'
        {
            CALL(@1, @9, instantiationEnd($1.text, static_cast<std::size_t>($2.number), $4.text,
                                          static_cast<std::size_t>($7.number)));
        }                                                     /* 36 */
    ;

InstanceLineExpression
    : NonTypeId                      { CALL(@1, @1, instanceName($1.text, false)); }  /* 37 */
    | NonTypeId '('
        { CALL(@1, @1, instanceNameBegin($1.text)); }         /* 38 */
      ArgList ')'
        { CALL(@1, @5, instancNameEnd($1.text, static_cast<std::size_t>($4.number))); }  /* 39 */
    ;

OptionalInstanceParameterList
    : %empty                         { $$.number = 0; }       /* 40 */
    | '(' ')'                        { $$.number = 0; }       /* 41 */
    | '(' ParameterList ')'          { $$.number = $2.number; }  /* 42 */
    ;

System
    : SysDecl Progress GanttDecl                              /* 43 */
    ;

PriorityDecl
    : T_CHAN T_PRIORITY ChannelList ';'                       /* 44 */
    | T_CHAN T_PRIORITY error ';'                             /* 45 */
    ;

/* Each element's own calls come first; the separator travels as its
 * character code. */
ChannelList
    : ChanElement                    { CALL(@1, @1, beginChanPriority()); }      /* 46 */
    | ChannelList ',' ChanElement    { CALL(@1, @3, addChanPriority(',')); }     /* 47 */
    | ChannelList T_LT ChanElement   { CALL(@1, @3, addChanPriority('<')); }     /* 48 */
    ;

ChanElement
    : ChanExpression                                          /* 49 */
    | T_DEFAULT                      { CALL(@1, @1, defaultChanPriority()); }    /* 50 */
    ;

ChanExpression
    : NonTypeId                      { CALL(@1, @1, exprId($1.text)); }          /* 51 */
    | ChanExpression '[' Expression ']'
        { CALL(@1, @4, exprArray()); }                        /* 52 */
    ;

SysDecl
    : T_SYSTEM ProcessList ';'       { CALL(@1, @1, processListEnd()); }         /* 53 */
    | T_SYSTEM error ';'             { CALL(@1, @1, processListEnd()); }         /* 54 */
    ;

ProcessList
    : NonTypeId                      { CALL(@1, @1, process($1.text)); }         /* 55 */
    | ProcessList ',' NonTypeId      { CALL(@3, @3, process($3.text)); }         /* 56 */
    | ProcessList ProcLessThan NonTypeId
        { CALL(@3, @3, process($3.text)); }                   /* 57 */
    ;

ProcLessThan
    : T_LT                           { CALL(@1, @1, incProcPriority()); }        /* 58 */
    ;

Progress
    : %empty                                                  /* 59 */
    | T_PROGRESS '{' ProgressMeasureList '}'                  /* 60 */
    ;

ProgressMeasureList
    : %empty                                                  /* 61 */
    | ProgressMeasureList Expression ':' Expression ';'
        { CALL(@2, @4, declProgress(true)); }                 /* 62 */
    | ProgressMeasureList Expression ';'
        { CALL(@2, @2, declProgress(false)); }                /* 63 */
    ;

GanttDecl
    : %empty                                                  /* 64 */
    | T_GANTT '{' GanttDef '}'                                /* 65 */
    ;

GanttDef
    : %empty                                                  /* 66 */
    | GanttDef NonTypeId
        { CALL(@2, @2, ganttDeclStart($2.text)); }            /* 67 */
      GanttArgs ':' GanttExprList ';'
        { CALL(@2, @6, ganttDeclEnd()); }                     /* 68 */
    ;

GanttArgs
    : %empty                                                  /* 69 */
    | '(' GanttDeclSelect ')'                                 /* 70 */
    ;

GanttDeclSelect
    : Id ':' Type                    { CALL(@1, @3, ganttDeclSelect($1.text)); }  /* 71 */
    | GanttDeclSelect ',' Id ':' Type
        { CALL(@3, @5, ganttDeclSelect($3.text)); }           /* 72 */
    ;

GanttExprList
    : GanttExpr                                               /* 73 */
    | GanttExprList ',' GanttExpr                             /* 74 */
    ;

/* A plain entry starts after its two expressions, a for entry before its
 * selections. */
GanttExpr
    : Expression T_ARROW Expression
        {
            CALL(@1, @3, ganttStart());
            CALL(@1, @3, ganttEntryEnd());
        }                                                     /* 75 */
    | T_FOR
        { CALL(@1, @1, ganttStart()); }                       /* 76 */
      '(' GanttEntrySelect ')' Expression T_ARROW Expression
        { CALL(@1, @7, ganttEntryEnd()); }                    /* 77 */
    ;

GanttEntrySelect
    : Id ':' Type                    { CALL(@1, @3, ganttEntrySelect($1.text)); }  /* 78 */
    | GanttEntrySelect ',' Id ':' Type
        { CALL(@3, @5, ganttEntrySelect($3.text)); }          /* 79 */
    ;

/* ---- Declarations (80-95) ---- */

Declarations
    : %empty                                                  /* 80 */
    | Declarations FunctionDecl                               /* 81 */
    | Declarations ExternDecl                                 /* 82 */
    | Declarations VariableDecl                               /* 83 */
    | Declarations TypeDecl                                   /* 84 */
    | Declarations ProcDecl                                   /* 85 */
    | Declarations BeforeUpdateDecl                           /* 86 */
    | Declarations AfterUpdateDecl                            /* 87 */
    | Declarations Instantiation                              /* 88 */
    | Declarations PriorityDecl                               /* 89 */
    | Declarations DynamicDeclaration                         /* 90 */
    | error ';'                                               /* 91 */
    ;

DynamicDeclaration
    : T_DYNAMIC NonTypeId OptionalParameterList
        { CALL(@1, @3, declDynamicTemplate(std::string($2.text))); }  /* 92 */
      ';'                                                     /* 93 */
    ;

BeforeUpdateDecl
    : T_BEFORE '{' ExprList '}'      { CALL(@3, @3, beforeUpdate()); }  /* 94 */
    ;

AfterUpdateDecl
    : T_AFTER '{' ExprList '}'       { CALL(@3, @3, afterUpdate()); }   /* 95 */
    ;

/* ---- Functions (96-99) ---- */

FunctionDecl
    : Type Id OptionalParameterList '{'
        { CALL(@1, @2, declFuncBegin($2.text)); }             /* 96 */
      BlockLocalDeclList StatementList EndBlock
        { CALL(@8, @8, declFuncEnd()); }                      /* 97 */
    ;

EndBlock
    : '}'                                                     /* 98 */
    | error                                                   /* 99 */
    ;

/* ---- External functions (100-107) ---- */

ExternDecl
    : T_IMPORT T_CHARARR
        { CALL(@2, @2, dynamicLoad($2.text)); }               /* 100 */
      FwdDeclBlock                                            /* 101 */
    ;

FwdDeclBlock
    : '{' FwdDeclList '}' ';'                                 /* 102 */
    | FwdDecl ';'                                             /* 103 */
    ;

FwdDeclList
    : FwdDecl ';'                                             /* 104 */
    | FwdDeclList FwdDecl ';'                                 /* 105 */
    ;

FwdDecl
    : Id T_ASSIGNMENT Type Id OptionalParameterList
        { CALL(@1, @4, declExternalFunc($4.text, $1.text)); } /* 106 */
    | Type Id OptionalParameterList
        { CALL(@1, @2, declExternalFunc($2.text, $2.text)); } /* 107 */
    ;

/* ---- Parameters (108-114) ---- */

OptionalParameterList
    : '(' ')'                                                 /* 108 */
    | '(' ParameterList ')'                                   /* 109 */
    | '(' error ')'                                           /* 110 */
    ;

ParameterList
    : Parameter                      { $$.number = 1; }       /* 111 */
    | ParameterList ',' Parameter    { $$.number = $1.number + 1; }  /* 112 */
    ;

Parameter
    : Type '&' NonTypeId ArrayDecl   { CALL(@1, @4, declParameter($3.text, true)); }   /* 113 */
    | Type NonTypeId ArrayDecl       { CALL(@1, @3, declParameter($2.text, false)); }  /* 114 */
    ;

/* ---- Variables and initialisers (115-128) ---- */

VariableDecl
    : Type DeclIdList ';'            { CALL(@1, @3, typePop()); }  /* 115 */
    | Type error ';'                                          /* 116 */
    ;

DeclIdList
    : DeclId                                                  /* 117 */
    | DeclIdList ',' DeclId                                   /* 118 */
    ;

DeclId
    : Id
        { CALL(@1, @1, typeDuplicate()); }                    /* 119 */
      ArrayDecl VarInit
        { CALL(@1, @4, declVar($1.text, $4.number != 0)); }   /* 120 */
    ;

VarInit
    : %empty                         { $$.number = 0; }       /* 121 */
    | T_ASSIGNMENT Initializer       { $$.number = 1; }       /* 122 */
    ;

Initializer
    : Expression                                              /* 123 */
    | '{' FieldInitList '}'          { CALL(@1, @3, declInitialieserList(static_cast<uint32_t>($2.number))); }  /* 124 */
    ;

FieldInitList
    : FieldInit                      { $$.number = 1; }       /* 125 */
    | FieldInitList ',' FieldInit    { $$.number = $1.number + 1; }  /* 126 */
    ;

FieldInit
    : Id ':' Initializer             { CALL(@1, @3, declFieldInit($1.text)); }  /* 127 */
    | Initializer                    { CALL(@1, @1, declFieldInit("")); }       /* 128 */
    ;

/* ---- Array suffixes (129-135). Every suffix keeps its own count of the
 * index types it has on the type stack. ---- */

ArrayDeclBegin
    : %empty                         { QOVA::parseState().indexTypes.open(); $$.number = 0; }  /* 129 */
    ;

ArrayDecl
    : ArrayDeclBegin ArrayDecl2      { (void)$1; QOVA::parseState().indexTypes.close(); } /* 130 */
    ;

ArrayDecl2
    : %empty                                                  /* 131 */
    | '[' Expression ']' ArrayDecl2
        { CALL(@1, @3, typeArrayOfSize(QOVA::parseState().indexTypes.current())); }  /* 132 */
    | '[' Type ']' IndexTypePushed ArrayDecl2
        {
            (void)$4;
            CALL(@1, @3, typeArrayOfType(QOVA::parseState().indexTypes.current()));
            QOVA::parseState().indexTypes.decrement();
        }                                                     /* 134 */
    | '[' error ']' ArrayDecl2                                /* 135 */
    ;

IndexTypePushed
    : %empty                         { QOVA::parseState().indexTypes.increment(); $$.number = 0; }  /* 133 */
    ;

/* ---- Type declarations (136-141) ---- */

TypeDecl
    : T_TYPEDEF Type TypeIdList ';'  { CALL(@1, @4, typePop()); }  /* 136 */
    | T_TYPEDEF error ';'                                     /* 137 */
    ;

TypeIdList
    : TypeId                                                  /* 138 */
    | TypeIdList ',' TypeId                                   /* 139 */
    ;

TypeId
    : Id
        { CALL(@1, @1, typeDuplicate()); }                    /* 140 */
      ArrayDecl
        { CALL(@1, @3, declTypeDef($1.text)); }               /* 141 */
    ;

/* ---- Types (142-164) ---- */

Type
    : T_TYPENAME                     { CALL(@1, @1, typeName(0, $1.text)); }          /* 142 */
    | TypePrefix T_TYPENAME          { CALL(@1, @2, typeName($1.number, $2.text)); }  /* 143 */
    | T_STRUCT '{' FieldDeclList '}' { CALL(@1, @4, typeStruct(0, static_cast<uint32_t>($3.number))); }  /* 144 */
    | TypePrefix T_STRUCT '{' FieldDeclList '}'
        { CALL(@1, @5, typeStruct($1.number, static_cast<uint32_t>($4.number))); }  /* 145 */
    | T_STRUCT '{' error '}'         { CALL(@1, @4, typeStruct(0, 0)); }              /* 146 */
    | TypePrefix T_STRUCT '{' error '}'
        { CALL(@1, @5, typeStruct(0, 0)); }                   /* 147 */
    | T_BOOL                         { CALL(@1, @1, typeBool(0)); }                   /* 148 */
    | TypePrefix T_BOOL              { CALL(@1, @2, typeBool($1.number)); }           /* 149 */
    | T_DOUBLE                       { CALL(@1, @1, typeDouble(0)); }                 /* 150 */
    | TypePrefix T_DOUBLE            { CALL(@1, @2, typeDouble($1.number)); }         /* 151 */
    | T_STRING                       { CALL(@1, @1, typeString(0)); }                 /* 152 */
    | TypePrefix T_STRING            { CALL(@1, @2, typeString($1.number)); }         /* 153 */
    | T_INT                          { CALL(@1, @1, typeInt(0)); }                    /* 154 */
    | TypePrefix T_INT               { CALL(@1, @2, typeInt($1.number)); }            /* 155 */
    | T_INT '[' Expression ',' Expression ']'
        { CALL(@1, @6, typeBoundedInt(0)); }                  /* 156 */
    | TypePrefix T_INT '[' Expression ',' Expression ']'
        { CALL(@1, @7, typeBoundedInt($1.number)); }          /* 157 */
    | T_CHAN                         { CALL(@1, @1, typeChannel(0)); }                /* 158 */
    | TypePrefix T_CHAN              { CALL(@1, @2, typeChannel($1.number)); }        /* 159 */
    | T_CLOCK                        { CALL(@1, @1, typeClock(0)); }                  /* 160 */
    | T_HYBRID T_CLOCK               { CALL(@1, @1, typeClock(16)); }                 /* 161 */
    | T_VOID                         { CALL(@1, @1, typeVoid()); }                    /* 162 */
    | T_SCALAR '[' Expression ']'    { CALL(@1, @4, typeScalar(0)); }                 /* 163 */
    | TypePrefix T_SCALAR '[' Expression ']'
        { CALL(@1, @5, typeScalar($1.number)); }              /* 164 */
    ;

/* ---- Identifiers (165-176) ---- */

Id
    : NonTypeId                      { $$.setText($1.text); } /* 165 */
    | T_TYPENAME                     { $$.setText($1.text); } /* 166 */
    ;

NonTypeId
    : T_ID                           { $$.setText($1.text); } /* 167 */
    | 'A'                            { $$.setText("A"); }     /* 168 */
    | 'U'                            { $$.setText("U"); }     /* 169 */
    | 'W'                            { $$.setText("W"); }     /* 170 */
    | 'R'                            { $$.setText("R"); }     /* 171 */
    | 'E'                            { $$.setText("E"); }     /* 172 */
    | 'M'                            { $$.setText("M"); }     /* 173: the lexer never delivers 'M' */
    | T_SUP                          { $$.setText("sup"); }   /* 174 */
    | T_INF                          { $$.setText("inf"); }   /* 175 */
    | T_SIMULATION                   { $$.setText("simulation"); }  /* 176 */
    ;

/* ---- Struct fields (177-183) ---- */

FieldDeclList
    : FieldDecl                      { $$.number = $1.number; }               /* 177 */
    | FieldDeclList FieldDecl        { $$.number = $1.number + $2.number; }   /* 178 */
    ;

FieldDecl
    : Type FieldDeclIdList ';'
        {
            $$.number = $2.number;
            CALL(@1, @3, typePop());
        }                                                     /* 179 */
    ;

FieldDeclIdList
    : FieldDeclId                    { $$.number = 1; }       /* 180 */
    | FieldDeclIdList ',' FieldDeclId { $$.number = $1.number + 1; }  /* 181 */
    ;

FieldDeclId
    : Id
        { CALL(@1, @1, typeDuplicate()); }                    /* 182 */
      ArrayDecl
        { CALL(@1, @3, structField($1.text)); }               /* 183 */
    ;

/* ---- Type prefixes (184-188) ---- */

TypePrefix
    : T_URGENT                       { $$.number = 2; }       /* 184 */
    | T_BROADCAST                    { $$.number = 4; }       /* 185 */
    | T_URGENT T_BROADCAST           { $$.number = 6; }       /* 186 */
    | T_CONST                        { $$.number = 1; }       /* 187 */
    | T_META                         { $$.number = 8; }       /* 188 */
    ;

/* ---- Process declarations, locations, branch points, edges and their
 * labels (189-264) ---- */

/* A process in model text is always an automaton template, with empty chart
 * type and mode. Its parameters are declared before it opens. */
ProcDecl
    : T_PROCESS Id OptionalParameterList '{'
        { CALL(@1, @4, lscProcBegin($2.text, true, std::string(), std::string())); }  /* 189 */
      ProcBody '}'
        { CALL(@6, @7, procEnd()); }                          /* 190 */
    ;

ProcBody
    : ProcLocalDeclList States LocFlags Init Transitions      /* 191 */
    | ProcLocalDeclList States Branchpoints LocFlags Init Transitions  /* 192 */
    | %empty                                                  /* 193 */
    ;

ProcLocalDeclList
    : %empty                                                  /* 194 */
    | ProcLocalDeclList FunctionDecl                          /* 195 */
    | ProcLocalDeclList VariableDecl                          /* 196 */
    | ProcLocalDeclList TypeDecl                              /* 197 */
    ;

States
    : T_STATE StateDeclList ';'                               /* 198 */
    | T_STATE error ';'                                       /* 199 */
    ;

StateDeclList
    : StateDecl                                               /* 200 */
    | StateDeclList ',' StateDecl                             /* 201 */
    ;

/* The invariant and then the rate, when present, lie on the expression
 * stack in that order. */
StateDecl
    : NonTypeId                      { CALL(@1, @1, procState($1.text, false, false)); }  /* 202 */
    | NonTypeId '{' ';' ExpRate '}'  { CALL(@1, @5, procState($1.text, false, true)); }   /* 203 */
    | NonTypeId '{' Expression '}'   { CALL(@1, @4, procState($1.text, true, false)); }   /* 204 */
    | NonTypeId '{' Expression ';' ExpRate '}'
        { CALL(@1, @6, procState($1.text, true, true)); }     /* 205 */
    | NonTypeId '{' error '}'        { CALL(@1, @4, procState($1.text, false, false)); }  /* 206 */
    ;

Branchpoints
    : T_BRANCHPOINT BranchpointDeclList ';'                   /* 207 */
    | T_BRANCHPOINT error ';'                                 /* 208 */
    ;

BranchpointDeclList
    : BranchpointDecl                                         /* 209 */
    | BranchpointDeclList ',' BranchpointDecl                 /* 210 */
    ;

BranchpointDecl
    : NonTypeId                      { CALL(@1, @1, procBranchpoint($1.text)); }  /* 211 */
    ;

Init
    : T_INIT NonTypeId ';'           { CALL(@1, @3, procStateInit($2.text)); }    /* 212 */
    | error ';'                                               /* 213 */
    ;

Transitions
    : %empty                                                  /* 214 */
    | T_TRANS TransitionList ';'                              /* 215 */
    | T_TRANS error ';'                                       /* 216 */
    ;

TransitionList
    : Transition                                              /* 217 */
    | TransitionList ',' TransitionOpt                        /* 218 */
    ;

/* A full transition records its source; the continuation forms after a
 * comma («-> C { ... }») take their source from it. */
Transition
    : NonTypeId T_ARROW NonTypeId '{'
        { CALL(@1, @3, procEdgeBegin($1.text, $3.text, true, "")); }   /* 219 */
      Select Guard Sync Assign Probability '}'
        {
            QOVA::parseState().saveSource($1.text);
            CALL(@1, @9, procEdgeEnd($1.text, $3.text));
        }                                                     /* 220 */
    | NonTypeId T_UNCONTROL_ARROW NonTypeId '{'
        { CALL(@1, @3, procEdgeBegin($1.text, $3.text, false, "")); }  /* 221 */
      Select Guard Sync Assign Probability '}'
        {
            QOVA::parseState().saveSource($1.text);
            CALL(@1, @9, procEdgeEnd($1.text, $3.text));
        }                                                     /* 222 */
    ;

TransitionOpt
    : T_ARROW NonTypeId '{'
        { CALL(@1, @2, procEdgeBegin(QOVA::parseState().savedSource, $2.text, true, "")); }  /* 223 */
      Select Guard Sync Assign '}'
        { CALL(@1, @7, procEdgeEnd(QOVA::parseState().savedSource, $2.text)); }  /* 224 */
    | T_UNCONTROL_ARROW NonTypeId '{'
        { CALL(@1, @2, procEdgeBegin(QOVA::parseState().savedSource, $2.text, false, "")); }  /* 225 */
      Select Guard Sync Assign '}'
        { CALL(@1, @7, procEdgeEnd(QOVA::parseState().savedSource, $2.text)); }  /* 226 */
    | Transition                                              /* 227 */
    ;

Select
    : %empty                                                  /* 228 */
    | T_SELECT SelectList ';'                                 /* 229 */
    ;

SelectList
    : Id ':' Type                    { CALL(@1, @3, procSelect($1.text)); }      /* 230 */
    | SelectList ',' Id ':' Type     { CALL(@3, @5, procSelect($3.text)); }      /* 231 */
    ;

Guard
    : %empty                                                  /* 232 */
    | T_GUARD Expression ';'         { CALL(@2, @2, procGuard()); }              /* 233 */
    | T_GUARD Expression error ';'   { CALL(@2, @3, procGuard()); }              /* 234 */
    | T_GUARD error ';'                                       /* 235 */
    ;

Sync
    : %empty                                                  /* 236 */
    | T_SYNC SyncExpr ';'                                     /* 237 */
    | T_SYNC error ';'                                        /* 238 */
    ;

/* 0 receive, 1 send, 2 a bare channel. */
SyncExpr
    : Expression                     { CALL(@1, @1, procSync(2)); }              /* 239 */
    | Expression T_EXCLAM            { CALL(@1, @2, procSync(1)); }              /* 240 */
    | Expression error T_EXCLAM      { CALL(@1, @2, procSync(1)); }              /* 241 */
    | Expression '?'                 { CALL(@1, @2, procSync(0)); }              /* 242 */
    | Expression error '?'           { CALL(@1, @2, procSync(0)); }              /* 243 */
    ;

MessExpr
    : Expression                     { CALL(@1, @1, procMessage(0)); }           /* 244 */
    | Expression error               { CALL(@1, @1, procMessage(0)); }           /* 245 */
    ;

Assign
    : %empty                                                  /* 246 */
    | T_ASSIGN ExprList ';'          { CALL(@2, @2, procUpdate()); }             /* 247 */
    | T_ASSIGN error ';'                                      /* 248 */
    ;

Probability
    : %empty                                                  /* 249 */
    | T_PROBABILITY Expression ';'   { CALL(@2, @2, procProb()); }               /* 250 */
    | T_PROBABILITY error ';'                                 /* 251 */
    ;

LocFlags
    : %empty                                                  /* 252 */
    | LocFlags Commit                                         /* 253 */
    | LocFlags Urgent                                         /* 254 */
    ;

Commit
    : T_COMMIT CStateList ';'                                 /* 255 */
    | T_COMMIT error ';'                                      /* 256 */
    ;

Urgent
    : T_URGENT UStateList ';'                                 /* 257 */
    | T_URGENT error ';'                                      /* 258 */
    ;

CStateList
    : NonTypeId                      { CALL(@1, @1, procStateCommit($1.text)); } /* 259 */
    | CStateList ',' NonTypeId       { CALL(@1, @3, procStateCommit($3.text)); } /* 260 */
    ;

UStateList
    : NonTypeId                      { CALL(@1, @1, procStateUrgent($1.text)); } /* 261 */
    | UStateList ',' NonTypeId       { CALL(@1, @3, procStateUrgent($3.text)); } /* 262 */
    ;

ExpRate
    : Expression                                              /* 263 */
    | Expression ':' Expression      { CALL(@1, @3, exprBinary(QOVA::FRACTION)); }  /* 264 */
    ;

/* ---- Blocks and statements (265-304) ---- */

Block
    : '{'
        { CALL(@1, @1, blockBegin()); }                       /* 265 */
      BlockLocalDeclList StatementList '}'
        { CALL(@2, @4, blockEnd()); }                         /* 266 */
    ;

BlockLocalDeclList
    : %empty                                                  /* 267 */
    | BlockLocalDeclList VariableDecl                         /* 268 */
    | BlockLocalDeclList TypeDecl                             /* 269 */
    ;

StatementList
    : %empty                                                  /* 270 */
    | StatementList Statement                                 /* 271 */
    | StatementList error ';'                                 /* 272 */
    ;

Statement
    : MatchedStatement                                        /* 273 */
    | UnmatchedStatement                                      /* 274 */
    ;

IfCondition
    : T_IF '('
        { CALL(@1, @2, ifBegin()); }                          /* 275 */
      ExprList ')'
        { CALL(@3, @3, ifCondition()); }                      /* 276 */
    | T_IF '(' error ')'                                      /* 277 */
    ;

IfConditionThenMatched
    : IfCondition MatchedStatement T_ELSE
        { CALL(@1, @3, ifThen()); }                           /* 278 */
    ;

MatchedStatement
    : IfConditionThenMatched MatchedStatement
        { CALL(@1, @2, ifThenElse(true)); }                   /* 279 */
    | OtherStatement                                          /* 280 */
    ;

UnmatchedStatement
    : IfCondition Statement
        {
            CALL(@2, @2, ifThen());
            CALL(@1, @2, ifThenElse(false));
        }                                                     /* 281 */
    | IfConditionThenMatched UnmatchedStatement
        { CALL(@1, @2, ifThenElse(true)); }                   /* 282 */
    ;

OtherStatement
    : Block                                                   /* 283 */
    | ';'                            { CALL(@1, @1, emptyStatement()); }       /* 284 */
    | Expression ';'                 { CALL(@1, @2, exprStatement()); }        /* 285 */
    | ForStatement                                            /* 286 */
    | WhileStatement                                          /* 287 */
    /* 288-291: break, continue and switch statements over tokens the lexer
     * never delivers */
    | T_RETURN Expression ';'        { CALL(@1, @3, returnStatement(true)); }  /* 292 */
    | T_RETURN ';'                   { CALL(@1, @2, returnStatement(false)); } /* 293 */
    | T_ASSERT Expression ';'        { CALL(@1, @2, assertStatement()); }      /* 294 */
    ;

ForStatement
    : T_FOR '(' ExprList ';' ExprList ';' ExprList ')'
        { CALL(@1, @8, forBegin()); }                         /* 295 */
      Statement
        { CALL(@9, @9, forEnd()); }                           /* 296 */
    | T_FOR '(' Id ':' Type ')'
        { CALL(@1, @6, iterationBegin($3.text)); }            /* 297 */
      Statement
        { CALL(@7, @7, iterationEnd($3.text)); }              /* 298 */
    | T_FOR '(' error ')' Statement                           /* 299 */
    ;

WhileStatement
    : T_WHILE '('
        { CALL(@1, @2, whileBegin()); }                       /* 300 */
      ExprList ')' Statement
        { CALL(@3, @4, whileEnd()); }                         /* 301 */
    | T_WHILE '(' error ')' Statement                         /* 302 */
    | T_DO
        { CALL(@1, @1, doWhileBegin()); }                     /* 303 */
      Statement T_WHILE '(' ExprList ')' ';'
        { CALL(@2, @7, doWhileEnd()); }                       /* 304 */
    /* 305-310: switch, case and default over tokens the lexer never delivers */
    ;

/* ---- Expressions (311-467) ---- */

ExprList
    : Expression                                              /* 311 */
    | ExprList ',' Expression        { CALL(@1, @3, exprComma()); }  /* 312 */
    ;

Expression
    : T_FALSE                        { CALL(@1, @1, exprFalse()); }              /* 313 */
    | T_TRUE                         { CALL(@1, @1, exprTrue()); }               /* 314 */
    | T_NAT                          { CALL(@1, @1, exprNar($1.number)); }       /* 315 */
    | T_FLOATING                     { CALL(@1, @1, exprDouble($1.floating)); }  /* 316 */
    | T_CHARARR                      { CALL(@1, @1, exprString($1.text)); }      /* 317 */
    | BuiltinFunction1 '(' Expression ')'
        { CALL(@1, @4, exprBuiltinFunction1($1.number)); }    /* 318 */
    | BuiltinFunction2 '(' Expression ',' Expression ')'
        { CALL(@1, @6, exprBuiltinFunction2($1.number)); }    /* 319 */
    | BuiltinFunction3 '(' Expression ',' Expression ',' Expression ')'
        { CALL(@1, @8, exprBuiltinFunction3($1.number)); }    /* 320 */
    | NonTypeId                      { CALL(@1, @1, exprId($1.text)); }          /* 321 */
    | Expression '('
        { CALL(@1, @2, exprCallBegin()); }                    /* 322 */
      ArgList ')'
        { CALL(@1, @5, exprCallEnd(static_cast<uint32_t>($4.number))); }  /* 323 */
    | Expression '('
        { CALL(@1, @2, exprCallBegin()); }                    /* 324 */
      error ')'
        { CALL(@1, @4, exprCallEnd(0)); }                     /* 325 */
    | Expression '[' Expression ']'  { CALL(@1, @4, exprArray()); }              /* 326 */
    | Expression '[' error ']'       { CALL(@1, @4, exprFalse()); }              /* 327 */
    | '(' Expression ')'                                      /* 328 */
    | '(' error ')'                  { CALL(@1, @3, exprFalse()); }              /* 329 */
    | Expression T_INCREMENT         { CALL(@1, @2, exprPostIncrement()); }      /* 330 */
    | T_INCREMENT Expression         { CALL(@1, @2, exprPreIncrement()); }       /* 331 */
    | Expression T_DECREMENT         { CALL(@1, @2, exprPostDecrement()); }      /* 332 */
    | T_DECREMENT Expression         { CALL(@1, @2, exprPreDecrement()); }       /* 333 */
    | T_MINUS T_POS_NEG_MAX          { CALL(@1, @2, exprNar(INT32_MIN)); }       /* 334 */
    | UnaryOp Expression %prec UOPERATOR
        { CALL(@1, @2, exprUnary($1.number)); }               /* 335 */
    | Expression T_LT Expression     { CALL(@1, @3, exprBinary(QOVA::LT)); }     /* 336 */
    | Expression T_LEQ Expression    { CALL(@1, @3, exprBinary(QOVA::LE)); }     /* 337 */
    | Expression T_EQ Expression     { CALL(@1, @3, exprBinary(QOVA::EQ)); }     /* 338 */
    | Expression T_NEQ Expression    { CALL(@1, @3, exprBinary(QOVA::NEQ)); }    /* 339 */
    | Expression T_GT Expression     { CALL(@1, @3, exprBinary(QOVA::GT)); }     /* 340 */
    | Expression T_GEQ Expression    { CALL(@1, @3, exprBinary(QOVA::GE)); }     /* 341 */
    | Expression T_PLUS Expression   { CALL(@1, @3, exprBinary(QOVA::PLUS)); }   /* 342 */
    | Expression T_MINUS Expression  { CALL(@1, @3, exprBinary(QOVA::MINUS)); }  /* 343 */
    | Expression T_MULT Expression   { CALL(@1, @3, exprBinary(QOVA::MULT)); }   /* 344 */
    | Expression T_DIV Expression    { CALL(@1, @3, exprBinary(QOVA::DIV)); }    /* 345 */
    | Expression T_MOD Expression    { CALL(@1, @3, exprBinary(QOVA::MOD)); }    /* 346 */
    | Expression T_POWOP Expression  { CALL(@1, @3, exprBinary(QOVA::POW)); }    /* 347 */
    | Expression '&' Expression      { CALL(@1, @3, exprBinary(QOVA::BIT_AND)); }     /* 348 */
    | Expression T_OR Expression     { CALL(@1, @3, exprBinary(QOVA::BIT_OR)); }      /* 349 */
    | Expression T_XOR Expression    { CALL(@1, @3, exprBinary(QOVA::BIT_XOR)); }     /* 350 */
    | Expression T_LSHIFT Expression { CALL(@1, @3, exprBinary(QOVA::BIT_LSHIFT)); }  /* 351 */
    | Expression T_RSHIFT Expression { CALL(@1, @3, exprBinary(QOVA::BIT_RSHIFT)); }  /* 352 */
    | Expression T_BOOL_AND Expression { CALL(@1, @3, exprBinary(QOVA::AND)); }  /* 353 */
    | Expression T_BOOL_OR Expression  { CALL(@1, @3, exprBinary(QOVA::OR)); }   /* 354 */
    | Expression '?' Expression ':' Expression
        { CALL(@1, @5, exprInlineIf()); }                     /* 355 */
    | Expression '.' T_LOCATION      { CALL(@1, @3, exprLocation()); }           /* 356 */
    | Expression '.' NonTypeId       { CALL(@1, @3, exprDot($3.text)); }         /* 357 */
    | Expression '\''                { CALL(@1, @2, exprUnary(QOVA::RATE)); }    /* 358 */
    | T_DEADLOCK                     { CALL(@1, @1, exprDeadlock()); }           /* 359 */
    | Expression T_KW_IMPLY
        { CALL(@1, @1, exprUnary(QOVA::NOT)); }               /* 360 */
      Expression
        { CALL(@1, @4, exprBinary(QOVA::OR)); }               /* 361 */
    | Expression T_KW_AND Expression { CALL(@1, @3, exprBinary(QOVA::AND)); }    /* 362 */
    | Expression T_KW_OR Expression  { CALL(@1, @3, exprBinary(QOVA::OR)); }     /* 363 */
    | Expression T_KW_XOR Expression { CALL(@1, @3, exprBinary(QOVA::XOR)); }    /* 364 */
    | Expression T_MIN Expression    { CALL(@1, @3, exprBinary(QOVA::MIN)); }    /* 365 */
    | Expression T_MAX Expression    { CALL(@1, @3, exprBinary(QOVA::MAX)); }    /* 366 */
    | T_SUM '(' Id ':' Type ')'
        { CALL(@1, @6, exprSumBegin($3.text)); }              /* 367 */
      Expression %prec T_ASSIGNMENT
        { CALL(@1, @8, exprSumEnd($3.text)); }                /* 368 */
    | T_FORALL '(' Id ':' Type ')'
        { CALL(@1, @6, exprForAllBegin($3.text)); }           /* 369 */
      Expression %prec T_ASSIGNMENT
        { CALL(@1, @8, exprForAllEnd($3.text)); }             /* 370 */
    | T_EXISTS '(' Id ':' Type ')'
        { CALL(@1, @6, exprExistsBegin($3.text)); }           /* 371 */
      Expression %prec T_ASSIGNMENT
        { CALL(@1, @8, exprExistsEnd($3.text)); }             /* 372 */
    | DynamicExpression                                       /* 373 */
    | MITLExpression                                          /* 374 */
    | Assignment                                              /* 375 */
    ;

/* Quantifiers over the live instances of a dynamic template. The bodies of
 * sum and foreach extend as far to the right as those of the quantifiers over
 * a type, so that «sum (p : P) p.x» sums p.x. */
DynamicExpression
    : T_SPAWN NonTypeId
        { CALL(@1, @2, exprId($2.text)); }                    /* 376 */
      '(' ArgList ')'
        { CALL(@1, @6, exprSpawn($5.number)); }               /* 377 */
    | T_EXIT '(' ')'                 { CALL(@1, @3, exprExit()); }               /* 378 */
    | T_NUMOF '(' NonTypeId ')'
        {
            CALL(@3, @3, exprId($3.text));
            CALL(@1, @4, exprNumOf());
        }                                                     /* 379 */
    | T_FORALL '(' Id ':' NonTypeId
        {
            CALL(@1, @5, exprId($5.text));
            CALL(@1, @5, exprForAllDynamicBegin($3.text, $5.text));
        }                                                     /* 380 */
      ')' '(' Expression ')'
        { CALL(@1, @8, exprForAllDynamicEnd($3.text)); }      /* 381 */
    | T_EXISTS '(' Id ':' NonTypeId
        {
            CALL(@1, @5, exprId($5.text));
            CALL(@1, @5, exprExistsAllDynamicBegin($3.text, $5.text));
        }                                                     /* 382 */
      ')' '(' Expression ')'
        { CALL(@1, @8, exprExistsAllDynamicEnd($3.text)); }   /* 383 */
    | T_SUM '(' Id ':' NonTypeId
        {
            CALL(@1, @5, exprId($5.text));
            CALL(@1, @5, exprSumDynamicBegin($3.text, $5.text));
        }                                                     /* 384 */
      ')' Expression %prec T_ASSIGNMENT
        { CALL(@1, @8, exprSumDynamicEnd($3.text)); }         /* 385 */
    | T_FOREACH '(' Id ':' NonTypeId
        {
            CALL(@1, @5, exprId($5.text));
            CALL(@1, @5, exprForeachDynamicBegin($3.text, $5.text));
        }                                                     /* 386 */
      ')' Expression %prec T_ASSIGNMENT
        { CALL(@1, @8, exprForeachDynamicEnd($3.text)); }     /* 387 */
    ;

Assignment
    : Expression AssignOp Expression %prec T_ASSIGNMENT
        { CALL(@1, @3, exprAssignment($2.number)); }          /* 388 */
    ;

AssignOp
    : T_ASSIGNMENT                   { $$.number = QOVA::ASSIGN; }     /* 389 */
    | T_ASSPLUS                      { $$.number = QOVA::ASSPLUS; }    /* 390 */
    | T_ASSMINUS                     { $$.number = QOVA::ASSMINUS; }   /* 391 */
    | T_ASSDIV                       { $$.number = QOVA::ASSDIV; }     /* 392 */
    | T_ASSMOD                       { $$.number = QOVA::ASSMOD; }     /* 393 */
    | T_ASSMULT                      { $$.number = QOVA::ASSMULT; }    /* 394 */
    | T_ASSAND                       { $$.number = QOVA::ASSAND; }     /* 395 */
    | T_ASSOR                        { $$.number = QOVA::ASSOR; }      /* 396 */
    | T_ASSXOR                       { $$.number = QOVA::ASSXOR; }     /* 397 */
    | T_ASSLSHIFT                    { $$.number = QOVA::ASSLSHIFT; }  /* 398 */
    | T_ASSRSHIFT                    { $$.number = QOVA::ASSRSHIFT; }  /* 399 */
    ;

UnaryOp
    : T_MINUS                        { $$.number = QOVA::MINUS; }      /* 400 */
    | T_PLUS                         { $$.number = QOVA::PLUS; }       /* 401 */
    | T_EXCLAM                       { $$.number = QOVA::NOT; }        /* 402 */
    | T_KW_NOT                       { $$.number = QOVA::NOT; }        /* 403 */
    ;

BuiltinFunction1  /* rules 404-447 */
    : T_ABS              { $$.number = QOVA::ABS; }
    | T_FABS             { $$.number = QOVA::FABS; }
    | T_EXP              { $$.number = QOVA::EXP; }
    | T_EXP2             { $$.number = QOVA::EXP2; }
    | T_EXPM1            { $$.number = QOVA::EXPM1; }
    | T_LN               { $$.number = QOVA::LN; }
    | T_LOG              { $$.number = QOVA::LOG; }
    | T_LOG10            { $$.number = QOVA::LOG10; }
    | T_LOG2             { $$.number = QOVA::LOG2; }
    | T_LOG1P            { $$.number = QOVA::LOG1P; }
    | T_SQRT             { $$.number = QOVA::SQRT; }
    | T_CBRT             { $$.number = QOVA::CBRT; }
    | T_SIN              { $$.number = QOVA::SIN; }
    | T_COS              { $$.number = QOVA::COS; }
    | T_TAN              { $$.number = QOVA::TAN; }
    | T_ASIN             { $$.number = QOVA::ASIN; }
    | T_ACOS             { $$.number = QOVA::ACOS; }
    | T_ATAN             { $$.number = QOVA::ATAN; }
    | T_SINH             { $$.number = QOVA::SINH; }
    | T_COSH             { $$.number = QOVA::COSH; }
    | T_TANH             { $$.number = QOVA::TANH; }
    | T_ASINH            { $$.number = QOVA::ASINH; }
    | T_ACOSH            { $$.number = QOVA::ACOSH; }
    | T_ATANH            { $$.number = QOVA::ATANH; }
    | T_ERF              { $$.number = QOVA::ERF; }
    | T_ERFC             { $$.number = QOVA::ERFC; }
    | T_TGAMMA           { $$.number = QOVA::TGAMMA; }
    | T_LGAMMA           { $$.number = QOVA::LGAMMA; }
    | T_CEIL             { $$.number = QOVA::CEIL; }
    | T_FLOOR            { $$.number = QOVA::FLOOR; }
    | T_TRUNC            { $$.number = QOVA::TRUNC; }
    | T_ROUND            { $$.number = QOVA::ROUND; }
    | T_FINT             { $$.number = QOVA::FINT; }
    | T_ILOGB            { $$.number = QOVA::ILOGB; }
    | T_LOGB             { $$.number = QOVA::LOGB; }
    | T_FPCLASSIFY       { $$.number = QOVA::FPCLASSIFY; }
    | T_ISFINITE         { $$.number = QOVA::ISFINITE; }
    | T_ISINF            { $$.number = QOVA::ISINF; }
    | T_ISNAN            { $$.number = QOVA::ISNAN; }
    | T_ISNORMAL         { $$.number = QOVA::ISNORMAL; }
    | T_SIGNBIT          { $$.number = QOVA::SIGNBIT; }
    | T_ISUNORDERED      { $$.number = QOVA::ISUNORDERED; }
    | T_RANDOM           { $$.number = QOVA::RANDOM; }
    | T_RANDOM_POISSON   { $$.number = QOVA::RANDOM_POISSON; }
    ;

BuiltinFunction2  /* rules 448-462 */
    : T_FMOD             { $$.number = QOVA::FMOD; }
    | T_FMAX             { $$.number = QOVA::FMAX; }
    | T_FMIN             { $$.number = QOVA::FMIN; }
    | T_FDIM             { $$.number = QOVA::FDIM; }
    | T_POW              { $$.number = QOVA::POW_FUNCTION; }
    | T_HYPOT            { $$.number = QOVA::HYPOT; }
    | T_ATAN2            { $$.number = QOVA::ATAN2; }
    | T_LDEXP            { $$.number = QOVA::LDEXP; }
    | T_NEXTAFTER        { $$.number = QOVA::NEXTAFTER; }
    | T_COPYSIGN         { $$.number = QOVA::COPYSIGN; }
    | T_RANDOM_ARCSINE   { $$.number = QOVA::RANDOM_ARCSINE; }
    | T_RANDOM_BETA      { $$.number = QOVA::RANDOM_BETA; }
    | T_RANDOM_GAMMA     { $$.number = QOVA::RANDOM_GAMMA; }
    | T_RANDOM_NORMAL    { $$.number = QOVA::RANDOM_NORMAL; }
    | T_RANDOM_WEIBULL   { $$.number = QOVA::RANDOM_WEIBULL; }
    ;

BuiltinFunction3  /* rules 463-464 */
    : T_FMA              { $$.number = QOVA::FMA; }
    | T_RANDOM_TRI       { $$.number = QOVA::RANDOM_TRI; }
    ;

ArgList
    : %empty                         { $$.number = 0; }                /* 465 */
    | Expression                     { $$.number = 1; }                /* 466 */
    | ArgList ',' Expression         { $$.number = $1.number + 1; }    /* 467 */
    ;

/* ---- Old syntax (468-531) ---- */

OldXTA
    : OldDeclaration Instantiations System                    /* 468 */
    ;

OldDeclaration
    : %empty                                                  /* 469 */
    | OldDeclaration OldVarDecl                               /* 470 */
    | OldDeclaration OldProcDecl                              /* 471 */
    ;

OldVarDecl
    : VariableDecl                                            /* 472 */
    | T_OLDCONST
        { CALL(@1, @1, typeInt(1)); }                         /* 473 */
      OldConstDeclIdList ';'
        { CALL(@1, @3, typePop()); }                          /* 474 */
    | T_OLDCONST error ';'                                    /* 475 */
    ;

OldConstDeclIdList
    : OldConstDeclId                                          /* 476 */
    | OldConstDeclIdList ',' OldConstDeclId                   /* 477 */
    ;

OldConstDeclId
    : NonTypeId
        { CALL(@1, @1, typeDuplicate()); }                    /* 478 */
      ArrayDecl Initializer
        { CALL(@1, @4, declVar($1.text, true)); }             /* 479 */
    ;

/* A header with an error still opens the template at '{', under the name
 * "_" when the name itself is missing. */
OldProcDecl
    : T_PROCESS Id OldProcParams '{'
        { CALL(@1, @4, lscProcBegin($2.text, true, std::string(), std::string())); }  /* 480 */
      OldProcBody '}'
        { CALL(@5, @6, procEnd()); }                          /* 481 */
    | T_PROCESS Id OldProcParams error '{'
        { CALL(@1, @5, lscProcBegin($2.text, true, std::string(), std::string())); }  /* 482 */
      OldProcBody '}'
        { CALL(@6, @7, procEnd()); }                          /* 483 */
    | T_PROCESS Id error '{'
        { CALL(@1, @4, lscProcBegin($2.text, true, std::string(), std::string())); }  /* 484 */
      OldProcBody '}'
        { CALL(@5, @6, procEnd()); }                          /* 485 */
    | T_PROCESS error '{'
        { CALL(@1, @3, lscProcBegin("_", true, std::string(), std::string())); }  /* 486 */
      OldProcBody '}'
        { CALL(@4, @5, procEnd()); }                          /* 487 */
    | T_PROCESS Id '{'
        { CALL(@1, @3, lscProcBegin($2.text, true, std::string(), std::string())); }  /* 488 */
      OldProcBody '}'
        { CALL(@4, @5, procEnd()); }                          /* 489 */
    ;

OldProcParams
    : '(' ')'                                                 /* 490 */
    | '(' OldProcParamList ')'                                /* 491 */
    | '(' error ')'                                           /* 492 */
    ;

/* Groups separated by ';': a typed group pushes its type once, duplicates it
 * for every name (passed by reference) and pops it at its end; a const group
 * pushes a fresh constant int for every name (passed by value). */
OldProcParamList
    : OldProcParam                   { CALL(@1, @1, typePop()); }               /* 493 */
    | OldProcConstParam                                       /* 494 */
    | OldProcParamList ';' OldProcParam
        { CALL(@1, @3, typePop()); }                          /* 495 */
    | OldProcParamList ';' OldProcConstParam                  /* 496 */
    ;

OldProcParam
    : Type
        { CALL(@1, @1, typeDuplicate()); }                    /* 497 */
      NonTypeId ArrayDecl
        { CALL(@1, @4, declParameter($3.text, true)); }       /* 498 */
    | OldProcParam
        { CALL(@1, @1, typeDuplicate()); }                    /* 499 */
      ',' NonTypeId ArrayDecl
        { CALL(@1, @5, declParameter($4.text, true)); }       /* 500 */
    ;

OldProcConstParam
    : T_OLDCONST
        { CALL(@1, @1, typeInt(1)); }                         /* 501 */
      NonTypeId ArrayDecl
        { CALL(@3, @4, declParameter($3.text, false)); }      /* 502 */
    | OldProcConstParam ','
        { CALL(@1, @1, typeInt(1)); }                         /* 503 */
      NonTypeId ArrayDecl
        { CALL(@4, @5, declParameter($4.text, false)); }      /* 504 */
    ;

OldProcBody
    : OldVarDeclList OldStates LocFlags Init OldTransitions   /* 505 */
    ;

OldVarDeclList
    : %empty                                                  /* 506 */
    | OldVarDeclList OldVarDecl                               /* 507 */
    ;

OldStates
    : T_STATE OldStateDeclList ';'                            /* 508 */
    | error ';'                                               /* 509 */
    ;

OldStateDeclList
    : OldStateDecl                                            /* 510 */
    | OldStateDeclList ',' OldStateDecl                       /* 511 */
    ;

OldStateDecl
    : NonTypeId                      { CALL(@1, @1, procState($1.text, false, false)); }  /* 512 */
    | NonTypeId '{' OldInvariant '}' { CALL(@1, @4, procState($1.text, true, false)); }   /* 513 */
    ;

/* Comma-separated invariants and guards are joined by conjunction. */
OldInvariant
    : Expression                                              /* 514 */
    | Expression error ','                                    /* 515 */
    | OldInvariant ',' Expression    { CALL(@1, @3, exprBinary(QOVA::AND)); }   /* 516 */
    ;

OldTransitions
    : %empty                                                  /* 517 */
    | T_TRANS OldTransitionList ';'                           /* 518 */
    | T_TRANS error ';'                                       /* 519 */
    ;

OldTransitionList
    : OldTransition                                           /* 520 */
    | OldTransitionList ',' OldTransitionOpt                  /* 521 */
    ;

OldTransition
    : NonTypeId T_ARROW NonTypeId '{'
        { CALL(@1, @3, procEdgeBegin($1.text, $3.text, true, "")); }   /* 522 */
      OldGuard Sync Assign '}'
        {
            QOVA::parseState().saveSource($1.text);
            CALL(@1, @8, procEdgeEnd($1.text, $3.text));
        }                                                     /* 523 */
    ;

OldTransitionOpt
    : T_ARROW NonTypeId '{'
        { CALL(@1, @2, procEdgeBegin(QOVA::parseState().savedSource, $2.text, true, "")); }  /* 524 */
      OldGuard Sync Assign '}'
        { CALL(@1, @7, procEdgeEnd(QOVA::parseState().savedSource, $2.text)); }  /* 525 */
    | OldTransition                                           /* 526 */
    ;

OldGuard
    : %empty                                                  /* 527 */
    | T_GUARD OldGuardList ';'       { CALL(@2, @2, procGuard()); }             /* 528 */
    | T_GUARD OldGuardList error ';' { CALL(@2, @3, procGuard()); }             /* 529 */
    ;

OldGuardList
    : Expression                                              /* 530 */
    | OldGuardList ',' Expression    { CALL(@1, @3, exprBinary(QOVA::AND)); }   /* 531 */
    ;

/* ---- Queries (532-615) ---- */

ExpQuantifier
    : T_MINEXP                       { $$.number = QOVA::MIN_EXP; }    /* 532 */
    | T_MAXEXP                       { $$.number = QOVA::MAX_EXP; }    /* 533 */
    ;

ExpPrQuantifier
    : T_MINPR                        { $$.number = QOVA::MIN_EXP; }    /* 534 */
    | T_MAXPR                        { $$.number = QOVA::MAX_EXP; }    /* 535 */
    ;

SubjectionList
    : Id                             { CALL(@1, @1, subjection($1.text)); }      /* 536 */
    ;

Subjection
    : %empty                                                  /* 537 */
    | T_SUBJECT SubjectionList                                /* 538 */
    ;

Imitation
    : %empty                                                  /* 539 */
    | T_IMITATE Id                   { CALL(@1, @2, imitation($2.text)); }       /* 540 */
    ;

/* A query text holds one query per line; an empty line is an empty query. */
PropertyList
    : PropertyList2 Property                                  /* 541 */
    ;

PropertyList2
    : %empty                                                  /* 542 */
    | PropertyList2 Property '\n'                             /* 543 */
    ;

QueryList
    : %empty                                                  /* 544 */
    | QueryList Query                                         /* 545 */
    ;

/* A builder without query support (the document builder among them) may
 * refuse the calls of a query block with NotSupportedException; inside a
 * block that becomes one document error at the refused call's range, and the
 * parse goes on with the next block. */
Query
    : QueryBlockBegin Property '}'   { QOVA::parseState().endModelQuery(); }    /* 546 */
    | QueryBlockBegin error '}'      { QOVA::parseState().endModelQuery(); }    /* 547 */
    ;

QueryBlockBegin
    : T_QUERY '{'                    { QOVA::parseState().beginModelQuery(); }
    ;

BoolOrKWAnd
    : T_KW_AND                                                /* 548 */
    | T_BOOL_AND                                              /* 549 */
    ;

SubProperty
    : T_AF Expression                { CALL(@1, @2, exprUnary(QOVA::AF)); }      /* 550 */
    | T_AG '(' Expression BoolOrKWAnd T_AF Expression ')'
        {
            CALL(@5, @6, exprUnary(QOVA::AF));
            CALL(@3, @6, exprBinary(QOVA::AND));
            CALL(@1, @7, exprUnary(QOVA::AG));
        }                                                     /* 551 */
    | T_AG Expression                { CALL(@1, @2, exprUnary(QOVA::AG)); }      /* 552 */
    | T_EF Expression                { CALL(@1, @2, exprUnary(QOVA::EF)); }      /* 553 */
    | T_EG Expression                { CALL(@1, @2, exprUnary(QOVA::EG)); }      /* 554 */
    | Expression T_LEADSTO Expression
        { CALL(@1, @3, exprBinary(QOVA::LEADSTO)); }          /* 555 */
    | 'A' '[' Expression 'U' Expression ']'
        { CALL(@1, @6, exprBinary(QOVA::A_UNTIL)); }          /* 556 */
    | 'A' '[' Expression 'W' Expression ']'
        { CALL(@1, @6, exprBinary(QOVA::A_WEAKUNTIL)); }      /* 557 */
    /* The Büchi objectives of a game over A[]: «A[] A<> g», and a conjunction
     * whose left operand is the A<> («A[] (A<> g && s)»), built in the order of
     * the text. Outside control queries the type checker refuses them as nested
     * path quantifiers, as it does rule 551. */
    | T_AG T_AF Expression
        {
            CALL(@2, @3, exprUnary(QOVA::AF));
            CALL(@1, @3, exprUnary(QOVA::AG));
        }
    | T_AG '(' LiveOperand BoolOrKWAnd Expression ')'
        {
            CALL(@3, @5, exprBinary(QOVA::AND));
            CALL(@1, @6, exprUnary(QOVA::AG));
        }
    ;

/* The operand of A<> in front of a conjunction ends at the conjunction:
 * «A<> g && s» is (A<> g) && s here. An operand that needs a conjunction of
 * its own is written in parentheses. */
LiveOperand
    : T_AF Expression %prec T_OR     { CALL(@1, @2, exprUnary(QOVA::AF)); }
    ;

/* Omitted features are two true constants. */
Features
    : %empty
        {
            CALL(@0, @0, exprTrue());
            CALL(@0, @0, exprTrue());
        }                                                     /* 558 */
    | BracketExprList T_ARROW BracketExprList                 /* 559 */
    ;

AssignablePropperty
    : T_CONTROL ':' SubProperty Subjection
        {
            CALL(@1, @3, exprUnary(QOVA::CONTROL));
            CALL(@1, @3, property());
        }                                                     /* 560 */
    | T_CONTROL_T T_MULT '(' Expression ',' Expression ')' ':' SubProperty
        {
            CALL(@1, @9, exprTernary(QOVA::CONTROL_T2, false));
            CALL(@1, @9, property());
        }                                                     /* 561 */
    | T_CONTROL_T T_MULT '(' Expression ')' ':' SubProperty
        {
            CALL(@1, @7, exprBinary(QOVA::CONTROL_T1));
            CALL(@1, @7, property());
        }                                                     /* 562 */
    | T_CONTROL_T T_MULT ':' SubProperty
        {
            CALL(@1, @4, exprUnary(QOVA::CONTROL_T0));
            CALL(@1, @4, property());
        }                                                     /* 563 */
    | T_EF T_CONTROL ':' SubProperty Subjection
        {
            CALL(@1, @4, exprUnary(QOVA::EF_CONTROL));
            CALL(@1, @4, property());
        }                                                     /* 564 */
    | BracketExprList T_CONTROL ':' SubProperty Subjection
        {
            CALL(@1, @4, exprBinary(QOVA::PO_CONTROL));
            CALL(@1, @4, property());
        }                                                     /* 565 */
    | ExpQuantifier '(' Expression ')' '[' BoundType ']' Features ':' PathType Expression Subjection Imitation
        {
            CALL(@1, @12, exprMinMaxExp($1.number, 1, $10.number));
            CALL(@1, @12, property());
        }                                                     /* 566 */
    | ExpQuantifier '[' BoundType ']' Features ':' PathType Expression Subjection Imitation
        {
            CALL(@1, @8, exprMinMaxExp($1.number, 0, $7.number));
            CALL(@1, @9, property());
        }                                                     /* 567 */
    | ExpPrQuantifier '[' BoundType ']' Features ':' PathType Expression Subjection Imitation
        {
            CALL(@1, @8, exprMinMaxExp($1.number, 2, $7.number));
            CALL(@1, @9, property());
        }                                                     /* 568 */
    | T_LOAD_STRAT Features '(' Expression ')'
        {
            CALL(@1, @5, exprLoadStrategy());
            CALL(@1, @5, property());
        }                                                     /* 569 */
    /* The bounded control query «control[<=T]: A<> g» (learned by simulation):
     * the two bound operands, then the objective, make one CONTROL_BOUNDED
     * node of three operands. */
    | T_CONTROL '[' BoundType ']' ':' SubProperty Subjection
        {
            CALL(@1, @6, exprTernary(QOVA::CONTROL_BOUNDED, false));
            CALL(@1, @6, property());
        }
    ;

PropertyExpr
    : SubProperty Subjection         { CALL(@1, @1, property()); }               /* 570 */
    | T_PMAX Expression
        {
            CALL(@1, @2, exprUnary(QOVA::PMAX));
            CALL(@1, @2, property());
        }                                                     /* 571: the lexer never delivers T_PMAX */
    | AssignablePropperty                                     /* 572 */
    | T_SCENARIO ':' NonTypeId
        {
            CALL(@1, @3, scenario($3.text));
            CALL(@1, @3, exprScenario($3.text));
            CALL(@1, @3, property());
        }                                                     /* 573 */
    | T_PROBA SMCBounds '(' PathType Expression ')' CmpGLE T_FLOATING Subjection
        {
            CALL(@1, @9, exprProbaQualitative($4.number, $7.number, $8.floating));
            CALL(@1, @9, property());
        }                                                     /* 574 */
    | T_PROBA SMCBounds '(' PathType Expression ')' Subjection
        {
            CALL(@6, @6, exprTrue());
            CALL(@1, @7, exprProbaQuantitative($4.number));
            CALL(@1, @7, property());
        }                                                     /* 575 */
    | T_PROBA SMCBounds '(' Expression 'U' Expression ')' Subjection
        {
            CALL(@1, @8, exprProbaQuantitative(QOVA::DIAMOND));
            CALL(@1, @8, property());
        }                                                     /* 576 */
    | T_PROBA SMCBounds '(' PathType Expression ')' T_GEQ T_PROBA SMCBounds '(' PathType Expression ')' Subjection
        {
            CALL(@1, @14, exprProbaCompare($4.number, $11.number));
            CALL(@1, @14, property());
        }                                                     /* 577 */
    | T_PROBA SMCBounds '(' PathType Expression ')' T_SUBJECT SubjectionList T_GEQ T_PROBA SMCBounds '(' PathType Expression ')' Subjection
        {
            CALL(@1, @16, exprProbaCompare($4.number, $13.number));
            CALL(@1, @16, property());
        }                                                     /* 578 */
    | T_SIMULATE SMCBounds '{' NonEmptyExpressionList '}' Subjection
        {
            CALL(@1, @6, exprSimulate($4.number, 0, 0));
            CALL(@1, @6, property());
        }                                                     /* 579 */
    | T_SIMULATE SMCBounds '{' NonEmptyExpressionList '}' ':' Expression Subjection
        {
            CALL(@1, @8, exprSimulate($4.number, 1, 0));
            CALL(@1, @8, property());
        }                                                     /* 580 */
    | T_SIMULATE SMCBounds '{' NonEmptyExpressionList '}' ':' T_NAT ':' Expression Subjection
        {
            CALL(@1, @10, exprSimulate($4.number, 1, $7.number));
            CALL(@1, @10, property());
        }                                                     /* 581 */
    | 'E' SMCBounds '(' Id ':' Expression ')' Subjection
        {
            CALL(@1, @8, exprProbaExpected($4.text));
            CALL(@1, @8, property());
        }                                                     /* 582 */
    | T_PROBA Expression Subjection
        {
            CALL(@1, @3, exprMitlFormula());
            CALL(@1, @3, property());
        }                                                     /* 583 */
    | T_SAVE_STRAT '(' Expression ',' Id ')'
        {
            CALL(@1, @6, subjection($5.text));
            CALL(@1, @3, exprSaveStrategy());
            CALL(@1, @6, property());
        }                                                     /* 584 */
    ;

/* Every MITL operator stands in its own parentheses; interval bounds are
 * natural-number literals, lower bound first. */
MITLExpression
    : '(' Expression 'U' '[' T_NAT ',' T_NAT ']' Expression ')'
        { CALL(@1, @10, exprMitlUntil($5.number, $7.number)); }   /* 585 */
    | '(' Expression 'R' '[' T_NAT ',' T_NAT ']' Expression ')'
        { CALL(@1, @10, exprMitlRelease($5.number, $7.number)); } /* 586 */
    | '(' T_MITL_NEXT Expression ')' { CALL(@1, @4, exprMitlNext()); }           /* 587 */
    | '(' T_DIAMOND '[' T_NAT ',' T_NAT ']' Expression ')'
        { CALL(@1, @9, exprMitlDiamond($4.number, $6.number)); }  /* 588 */
    | '(' T_BOX '[' T_NAT ',' T_NAT ']' Expression ')'
        { CALL(@1, @9, exprMitlBox($4.number, $6.number)); }      /* 589 */
    ;

/* Bounds leave what is bounded (0 steps, 1 time, or a clock or cost), the
 * bound, and with SMCBounds the number of runs (-1 when none is given). */
SMCBounds
    : '[' BoundType ']'              { CALL(@1, @1, exprNar(-1)); }              /* 590 */
    | '[' BoundType ';' T_NAT ']'    { CALL(@1, @3, exprNar($4.number)); }       /* 591 */
    ;

BoundType
    : T_HASH T_LEQ
        { CALL(@1, @2, exprNar(0)); }                         /* 592 */
      Expression                                              /* 593 */
    | T_LEQ
        { CALL(@1, @1, exprNar(1)); }                         /* 594 */
      Expression                                              /* 595 */
    | Expression T_LEQ Expression                             /* 596 */
    ;

CmpGLE
    : T_GEQ                          { $$.number = QOVA::GE; }         /* 597 */
    | T_LEQ                          { $$.number = QOVA::LE; }         /* 598 */
    ;

PathType
    : T_BOX                          { $$.number = QOVA::BOX; }        /* 599 */
    | T_DIAMOND                      { $$.number = QOVA::DIAMOND; }    /* 600 */
    ;

BracketExprList
    : '{' ExpressionList '}'         { CALL(@1, @3, exprNary(QOVA::LIST, static_cast<uint32_t>($2.number))); }  /* 601 */
    ;

ExpressionList
    : %empty                         { $$.number = 0; }                /* 602 */
    | NonEmptyExpressionList                                  /* 603 */
    ;

NonEmptyExpressionList
    : Expression                     { $$.number = 1; }                /* 604 */
    | NonEmptyExpressionList ',' Expression
        { $$.number = $1.number + 1; }                        /* 605 */
    ;

/* A sup or inf query always has a condition: the one in braces, or true. */
SupPrefix
    : T_SUP ':'                      { CALL(@1, @2, exprTrue()); }               /* 606 */
    | T_SUP '{' Expression '}' ':'                            /* 607 */
    ;

InfPrefix
    : T_INF ':'                      { CALL(@1, @2, exprTrue()); }               /* 608 */
    | T_INF '{' Expression '}' ':'                            /* 609 */
    ;

StrategyAssignment
    : T_STRATEGY Id T_ASSIGNMENT AssignablePropperty
        { CALL(@1, @3, strategyDeclaration($2.text)); }       /* 610 */
    ;

Property
    : %empty                                                  /* 611 */
    | StrategyAssignment                                      /* 612 */
    | PropertyExpr                                            /* 613 */
    | SupPrefix NonEmptyExpressionList Subjection
        {
            CALL(@1, @2, exprNary(QOVA::LIST, static_cast<uint32_t>($2.number)));
            CALL(@1, @2, exprBinary(QOVA::SUP));
            CALL(@1, @2, property());
        }                                                     /* 614 */
    | InfPrefix NonEmptyExpressionList Subjection
        {
            CALL(@1, @2, exprNary(QOVA::LIST, static_cast<uint32_t>($2.number)));
            CALL(@1, @2, exprBinary(QOVA::INF));
            CALL(@1, @2, property());
        }                                                     /* 615 */
    ;

%%

void xta_error(const char* message)
{
    QOVA::ParserBuilder& target = builder();
    target.setPosition(static_cast<uint32_t>(xta_lloc.start), static_cast<uint32_t>(xta_lloc.end));
    target.handleError(QOVA::TypeException(message));
}
