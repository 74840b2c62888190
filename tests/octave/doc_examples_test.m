## doc_examples_test (readme, help_file, readme_least, help_least)
## Runs every inline example of the README and of the help text of colpick
## (the leading comment block of help_file) and compares what it gives with
## what the text says; fails when an example is wrong or raises, or when
## fewer examples than readme_least and help_least are found. Runs the
## README's first example block too, which checks its own result.
##
## An inline example is a backticked Octave statement or expression, the word
## "gives", and one or more backticked results joined by ",", "and" or
## ", and":
##
##     `CALL` gives `RESULT` and `RESULT` ...
##
## Line breaks and the help text's leading "%" count as spaces, so an example
## may run over several lines. A RESULT of the form `NAME = EXPR` says that
## after running CALL the variable NAME holds the value of EXPR; any other
## RESULT is an expression whose value CALL (then an expression) must have.
## Values are compared by class, size and bits, so that -0 differs from +0
## and NaN must stand where the text says. Each example runs in a workspace
## of its own.
function doc_examples_test (readme, help_file, readme_least, help_least)
  ## The checker itself: a true and a false example, one found failing.
  [found, failures] = check_examples (["`colpick([3; 1; 2], 1)` gives `1`; " ...
                                       "`[V, I] = colpick([3; 1; 2], 1)` gives\n `V = 1` and `I = 3`."]);
  if (found != 2 || numel (failures) != 1 || isempty (strfind (failures{1}, "I = 3")))
    error ("doc_examples_test: the checker found %d examples and %d failures in its own sample", ...
           found, numel (failures));
  endif

  sources = {readme, readme_text(readme), readme_least
             help_file, help_text(help_file), help_least};
  wrong = {};
  for s = 1:rows (sources)
    [name, text, least] = sources{s, :};
    [found, failures] = check_examples (text);
    printf ("%s: %d examples, %d wrong\n", name, found, numel (failures));
    wrong = [wrong, cellfun(@(f) [name ": " f], failures, "UniformOutput", false)];
    if (found < least)
      wrong{end+1} = sprintf ("%s: %d examples found, at least %d expected", name, found, least);
    endif
  endfor
  ## The README's first example, a block that checks itself.
  try
    run_block (readme_block (readme, "R = rand(1000, 3);"));
  catch err
    wrong{end+1} = sprintf ("%s: the first example block raises: %s", readme, err.message);
  end_try_catch
  if (! isempty (wrong))
    error ("doc_examples_test:\n  %s", strjoin (wrong, "\n  "));
  endif
  disp ("doc_examples_test: all passed");
endfunction

## Runs a block of code in a workspace of its own.
function run_block (code__)
  eval (code__);
endfunction

function text = readme_text (file)
  text = fileread (file);
endfunction

## The leading block of comment lines (after the function line), without
## their "%".
function text = help_text (file)
  lines = strsplit (fileread (file), "\n");
  if (strncmp (lines{1}, "function", 8))
    lines(1) = [];
  endif
  last = find (! strncmp (lines, "%", 1), 1) - 1;
  if (isempty (last))
    last = numel (lines);
  endif
  text = strjoin (regexprep (lines(1:last), '^%+', ""), "\n");
endfunction

function [found, failures] = check_examples (text)
  text = regexprep (text, '\s+', " ");
  span = '`([^`]+)`';
  examples = regexp (text, [span ' gives ((?:`[^`]+`)(?:(?:, and|,| and) `[^`]+`(?! gives))*)'], ...
                     "tokens");
  found = numel (examples);
  failures = {};
  for e = 1:found
    call = examples{e}{1};
    results = regexp (examples{e}{2}, span, "tokens");
    results = cellfun (@(r) r{1}, results, "UniformOutput", false);
    why = run_example (call, results);
    if (! isempty (why))
      failures{end+1} = sprintf ("`%s` gives %s: %s", call, strjoin (strcat ("`", results, "`"), " and "), why);
    endif
  endfor
endfunction

## Runs one example in this function's own workspace; returns why it is
## wrong, or "" when it is right. Names of its own end in "__", so that the
## example's variables cannot clash with them.
function why__ = run_example (call__, results__)
  why__ = "";
  try
    named__ = regexp (results__, '^\s*([A-Za-z]\w*)\s*=(?!=)\s*(.*)$', "tokens", "once");
    if (any (cellfun (@isempty, named__)))
      if (numel (results__) != 1)
        why__ = "an expression result must stand alone";
        return;
      endif
      value__ = eval (call__);
      expected__ = eval (results__{1});
      if (! same_value (value__, expected__))
        why__ = sprintf ("it gives %s", disp_value (value__));
      endif
    else
      eval ([call__ ";"]);
      for r__ = 1:numel (named__)
        value__ = eval (named__{r__}{1});
        expected__ = eval (named__{r__}{2});
        if (! same_value (value__, expected__))
          why__ = sprintf ("%s%s is %s; ", why__, named__{r__}{1}, disp_value (value__));
        endif
      endfor
    endif
  catch err__
    why__ = ["it raises: " err__.message];
  end_try_catch
endfunction

function same = same_value (a, b)
  if (isa (a, "double") && isa (b, "double"))
    same = same_bits (a, b);
  else
    same = strcmp (class (a), class (b)) && isequal (size (a), size (b)) && isequal (a, b);
  endif
endfunction

function text = disp_value (v)
  text = strtrim (regexprep (mat2str (v), '\s+', " "));
endfunction
