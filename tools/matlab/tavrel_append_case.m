function tavrel_append_case(path, varargin)
% TAVREL_APPEND_CASE  Adds variables to a tavrel MAT-file, or replaces them, in a form tavrel reads.
%   tavrel_append_case('case.mat', 'snapshots', snapshots)
%   tavrel_append_case('case.mat', 'name1', value1, 'name2', value2, ...)
%   The file must be a level-5 MAT-file (tavrel_save_case writes one). A new variable is
%   appended, compressed (-v7). A variable the file holds already is replaced: the file is read
%   and written again with tavrel_save_case, since an appended copy would stand behind the first
%   one, which is the one tavrel reads. Octave's plain save(..., '-append') writes Octave's text
%   format, which is not a MAT-file; use this function (or add '-v7') instead.
  if nargin < 3 || mod(numel(varargin), 2) ~= 0
    error('tavrel_append_case: give the file and pairs of a variable name and its value');
  end
  s = struct();
  for k = 1:2:numel(varargin)
    name = varargin{k};
    if ~ischar(name) || ~isvarname(name)
      error('tavrel_append_case: argument %d must be a variable name', k + 1);
    end
    s.(name) = varargin{k + 1};
  end
  f = fopen(path, 'r');
  if f < 0
    error('tavrel_append_case: cannot open %s', path);
  end
  header = fread(f, [1 19], 'char=>char');
  fclose(f);
  if ~strcmp(header, 'MATLAB 5.0 MAT-file')
    error(['tavrel_append_case: %s is not a level-5 MAT-file (-v6 or -v7); write it with ' ...
           'tavrel_save_case'], path);
  end
  held = whos('-file', path);
  if any(ismember(fieldnames(s), {held.name}))
    c = load(path);
    names = fieldnames(s);
    for k = 1:numel(names)
      c.(names{k}) = s.(names{k});
    end
    tavrel_save_case(path, c);
  else
    save(path, '-append', '-v7', '-struct', 's');
  end
end
