# Sourced by the hotkey benchmarks once inside their session (bench_session): the
# end-to-end helpers, the program started with an English profile and a key, and
# the model fake answering every check with one correction.
source "$here/tests/e2e/lib.sh"
source "$here/tests/e2e/correction-lib.sh"
prepare_app en || { echo "bench: set-up failed"; exit 1; }
ready_app || { echo "bench: the program did not start with its profile"; exit 1; }
fake_answer "$(python3 -c 'import json,sys;print(json.dumps({"default":True,"content":sys.argv[1]}))' \
  "$(check_answer "I have a cat" "has>have")")"
