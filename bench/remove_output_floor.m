## remove_output_floor (dir): takes the folder that build_output_floor made
## off the path and deletes it with the module in it.
function remove_output_floor (dir)
  rmpath (dir);
  confirm_recursive_rmdir (false, "local");
  rmdir (dir, "s");
endfunction
