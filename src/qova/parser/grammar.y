/* The one LALR(1) grammar of the model language (both syntaxes) and of the
 * query language. Its start symbol has one alternative per start token, which
 * the parse entry has the lexer deliver before the text. The grammar builds
 * nothing itself: every action calls the current builder, each call preceded
 * by setPosition over its source range; a TypeException thrown by a call is
 * handed to the builder's handleError and the action goes on.
 *
 * The productions stand in a fixed order (template, process and chart labels,
 * the system line and queries are added at their places below). */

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

// One builder call of an action: the range, then the call; a TypeException it
// throws becomes a document error at that range and the action goes on.
#define CALL(first, last, ...)                                      \
    do {                                                            \
        setRange((first), (last));                                  \
        try {                                                       \
            builder().__VA_ARGS__;                                  \
        } catch (const QOVA::TypeException& typeError) {            \
            builder().handleError(typeError);                       \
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

/* The one conflict: an else after a loop whose body is an if without else
 * (if (a) while (b) if (c) x; else y;) is shifted, binding to the nearest if. */
%expect 1

%start Veltra

%%

/* ---- Start rules (2-30) ---- */

Veltra
    /* 2: T_NEW XTA { done() } -- whole model, added with the template grammar */
    : T_NEW_DECLARATION Declarations                          /* 3 */
    | T_NEW_LOCAL_DECL ProcLocalDeclList                      /* 4 */
    | T_NEW_INST Declarations                                 /* 5 */
    /* 6: T_NEW_SYSTEM XTA */
    | T_NEW_PARAMETERS ParameterList                          /* 7 */
    | T_NEW_INVARIANT Expression                              /* 8 */
    /* 9: T_NEW_SELECT SelectList */
    | T_NEW_GUARD Expression         { CALL(@2, @2, procGuard()); }    /* 10 */
    /* 11: T_NEW_SYNC SyncExpr */
    | T_NEW_ASSIGN ExprList          { CALL(@2, @2, procUpdate()); }   /* 12 */
    | T_PROBABILITY Expression       { CALL(@2, @2, procProb()); }     /* 13 */
    /* 14: T_OLD OldXTA { done() } */
    | T_OLD_DECLARATION OldDeclaration                        /* 15 */
    | T_OLD_LOCAL_DECL OldVarDeclList                         /* 16 */
    /* 17: T_OLD_INST Instantiations */
    /* 18: T_OLD_PARAMETERS OldProcParamList */
    /* 19: T_OLD_INVARIANT OldInvariant */
    /* 20: T_OLD_GUARD OldGuardList { procGuard() } */
    | T_OLD_ASSIGN ExprList          { CALL(@2, @2, procUpdate()); }   /* 21 */
    /* 22: T_PROPERTY PropertyList */
    | T_EXPRESSION Expression                                 /* 23 */
    | T_EXPRESSION_LIST ExprList                              /* 24 */
    /* 25: T_XTA_PROCESS ProcDecl */
    /* 26: T_EXPONENTIALRATE ExpRate */
    /* 27: T_MESSAGE MessExpr */
    | T_UPDATE ExprList              { CALL(@2, @2, procLscUpdate()); } /* 28 */
    | T_CONDITION Expression         { CALL(@2, @2, procCondition()); } /* 29 */
    /* 30: T_INSTANCELINE InstanceLineExpression */
    ;

/* ---- 31-79: whole model, instantiations, instance lines, channel
 * priorities, system line, progress and gantt sections (template and system
 * grammar) ---- */

/* ---- Declarations (80-95) ---- */

Declarations
    : %empty                                                  /* 80 */
    | Declarations FunctionDecl                               /* 81 */
    | Declarations ExternDecl                                 /* 82 */
    | Declarations VariableDecl                               /* 83 */
    | Declarations TypeDecl                                   /* 84 */
    /* 85: Declarations ProcDecl */
    | Declarations BeforeUpdateDecl                           /* 86 */
    | Declarations AfterUpdateDecl                            /* 87 */
    /* 88: Declarations Instantiation */
    /* 89: Declarations PriorityDecl */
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

/* ---- 189-264: process declarations, locations, branch points, edges and
 * their labels (template grammar). Only the local declaration list of a
 * process is here already. ---- */

ProcLocalDeclList
    : %empty                                                  /* 194 */
    | ProcLocalDeclList FunctionDecl                          /* 195 */
    | ProcLocalDeclList VariableDecl                          /* 196 */
    | ProcLocalDeclList TypeDecl                              /* 197 */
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
    /* 374: MITLExpression (statistical query grammar) */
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

/* 468: OldXTA: OldDeclaration Instantiations System */

OldDeclaration
    : %empty                                                  /* 469 */
    | OldDeclaration OldVarDecl                               /* 470 */
    /* 471: OldDeclaration OldProcDecl */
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

/* 480-505: old-syntax process declarations and parameters */

OldVarDeclList
    : %empty                                                  /* 506 */
    | OldVarDeclList OldVarDecl                               /* 507 */
    ;

/* 508-531: old-syntax locations, invariants, edges and guards.
 * 532-615: queries (query grammar). */

%%

void xta_error(const char* message)
{
    QOVA::ParserBuilder& target = builder();
    target.setPosition(static_cast<uint32_t>(xta_lloc.start), static_cast<uint32_t>(xta_lloc.end));
    target.handleError(QOVA::TypeException(message));
}
