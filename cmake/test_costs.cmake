# The tests that run longest in the ci preset, with their seconds (measured on 2 cores of a
# loaded machine). ctest starts the tests of higher COST first when it runs them in parallel:
# without these figures a fresh build directory runs the tests in the order they were added,
# and one of the longest (a benchmark or an end-to-end suite added last) could begin when the
# rest are done, leaving the other cores idle until it ends. A test missing here (a new one, or
# one renamed) only loses its place at the front; ctest keeps its own figures after a run. The
# end-to-end suites' figures are those of the sanitized server, which runs one seed of each case
# of the suites that scale (tests/e2e/server_path.h).
set(VELTRA_TEST_COSTS
  e2e_tests.CheckLeftovers 210
  games_tests.StrategyBoundaries 60
  games_tests.StrategyObjectives 40
  e2e_tests.LearningOpenActions 30
  smc_tests.MitlNextLaws 20
  e2e_tests.GameHistory 89
  e2e_tests.BudgetRefusals 38
  bench_server 65
  e2e_tests.LearningLoops 42
  e2e_tests.LongMarkup 42
  e2e_tests.BigZones 38
  e2e_tests.SeveralBytesACharacter 71
  e2e_tests.LearningMethodLimits 41
  verifier_tests.Options/DifferentialUnderOptions 46
  e2e.check_model_table 43
  e2e_tests.StrategyRunErrors 41
  learning_tests.ProbabilityOracle 33
  games_tests.StrategyPlays 31
  e2e_tests.StrategyRunEdges 31
  games_tests.StrategyRunEdges 29
  verifier_tests.DifferentialVerdicts 28
  e2e_tests.POSafety 28
  e2e_tests.BackToBackChecks 26
  e2e_tests.LongSession 28
  e2e_tests.BackToBackBudget 25
  server_tests.FuzzTest 24
  e2e_tests.ReadmePoints 22
  e2e_tests.Protocol/Conversations 22
  server_tests.EngineSessionLife 21
  e2e_tests.ModelSize 20
  bench_parser 20
  e2e_tests.LongChecks 19
  e2e_tests.LearningImproves 19
  bench_load 17
  verifier_tests.LivenessDifferential 16
  e2e_tests.Session/Queries 16
  games_tests.StrategyRuns 15
  simulation_tests.InvariantRuns 14
  smc_tests.InvariantRunQueries 12
  e2e_tests.LearningChoices 15)

# veltra_test_cost(<test>): gives the test its COST from the list above, if it is there.
function(veltra_test_cost test)
  list(FIND VELTRA_TEST_COSTS "${test}" at)
  if(at GREATER_EQUAL 0)
    math(EXPR at "${at} + 1")
    list(GET VELTRA_TEST_COSTS ${at} cost)
    set_tests_properties("${test}" PROPERTIES COST ${cost})
  endif()
endfunction()
