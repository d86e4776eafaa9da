function ck = tavrel_read_checkpoint(path)
% TAVREL_READ_CHECKPOINT  Reads a tavrel checkpoint (checkpoint.h5) as a field dump.
%   ck = tavrel_read_checkpoint(path)
%   ck.step, ck.steps        the time steps done, and the run's (its source length)
%   ck.program               e.g. 'tavrel 1.0.0'
%   ck.case_sha256           the SHA-256 digest of the case file, 64 hexadecimal digits
%   ck.case_file             the case file's name as the run was given it
%   ck.format_version        1
%   ck.worlds                the worlds' names, e.g. {'layer', 'wire', 'antenna'}
%   ck.snapshot_frames       the frames written of each snapshot series (column; [] if none)
%   A world w = ck.antenna (ck.layer, ck.wire) has:
%     w.NX, w.NY, w.NZ, w.size   its cells ([NX NY NZ])
%     w.(C)                  component C (Ex .. Hz): NX-by-NY-by-NZ, w.Ez(i, j, k) is cell
%                            (i - 1, j - 1, k - 1), the indices from 0 of probes and of the map
%     w.offset.(C), w.positions.(C).x, .y, .z   C's Yee offset, and where its samples lie in
%                            cells (the cell index plus the offset; times the grid step for m)
%     w.probes               P-by-3: each probe's cell x, y, z (from 0)
%     w.probe_values         P-by-6: Ex .. Hz at the probes, the probe file's record of ck.step
%     w.classes              the classes with state beyond their fields: {'LorentzCell', 'PMLCell'}
%     w.PMLCell, w.LorentzCell, with, for their n cells in index order (columns):
%       .cell                x + NX * (y + NY * z) of each cell
%       .x, .y, .z           its indices (from 0)
%       .Dx .. .Bz           PMLCell: the flux densities
%       .ExPrev .. .JzSrc    LorentzCell: E one step back and the injected current
%       .poles               LorentzCell: each cell's number of poles
%       .Jx .. .JzPrev       LorentzCell: an n-by-1 cell array, cell n's values of its poles
%       .pole_values.(V)     the same values one after the other (cell n's poles at
%                            pole_start(n) + 1 .. pole_start(n + 1))
%       .pole_start          [0; cumsum(poles)]
%   MATLAB reads the file with h5info, h5read and h5readatt, and refuses a file whose format
%   attribute is not 'tavrel checkpoint' or whose format version is not 1. Octave, which has no
%   HDF5 attribute reader, reads the datasets with load: there the header cannot be read (ck.step,
%   ck.steps and ck.format_version are NaN, ck.program, ck.case_sha256 and ck.case_file are ''),
%   NX, NY and NZ come from the fields' sizes, and a file is taken for a checkpoint when a group
%   holds Ex .. Hz, so a checkpoint of another format version is not recognised as such; the
%   values are the same as in MATLAB and Python.
  if exist(path, 'file') ~= 2
    error('tavrel_read_checkpoint: cannot open %s: no such file', path);
  end
  f = fopen(path, 'r');
  signature = fread(f, 8, 'uint8=>uint8')';
  fclose(f);
  if ~isequal(signature, uint8([137 72 68 70 13 10 26 10]))
    error('tavrel_read_checkpoint: %s is not a tavrel checkpoint (not an HDF5 file)', path);
  end
  if exist('h5read') == 2 && exist('h5readatt') == 2 && exist('h5info') == 2
    ck = read_with_h5(path);
  else
    ck = read_with_load(path);
  end
end

function ck = read_with_h5(path)
  info = h5info(path);
  root = attribute_names(info);
  format = '';
  if any(strcmp(root, 'format'))
    format = as_text(h5readatt(path, '/', 'format'));
  end
  if ~strcmp(format, 'tavrel checkpoint')
    error(['tavrel_read_checkpoint: %s is not a tavrel checkpoint: its format attribute ' ...
           'is ''%s'', not ''tavrel checkpoint'''], path, format);
  end
  version = NaN;
  if any(strcmp(root, 'format_version'))
    version = double(h5readatt(path, '/', 'format_version'));
  end
  if version ~= 1
    error(['tavrel_read_checkpoint: %s is a tavrel checkpoint of format version %g; this ' ...
           'reader reads version 1'], path, version);
  end
  ck = struct('path', path, 'format_version', version);
  for key = {'program', 'case_sha256', 'case_file'}
    ck.(key{1}) = as_text(h5readatt(path, '/', key{1}));
  end
  ck.step = double(h5readatt(path, '/', 'step'));
  ck.steps = double(h5readatt(path, '/', 'steps'));
  ck.worlds = {};
  ck.snapshot_frames = [];
  for g = 1:numel(info.Groups)
    group = info.Groups(g);
    name = group.Name(2:end);
    if strcmp(name, 'snapshots')
      ck.snapshot_frames = double(h5read(path, '/snapshots/frames'));
      ck.snapshot_frames = ck.snapshot_frames(:);
      continue;
    end
    if ~any(strcmp(attribute_names(group), 'NX'))
      continue;
    end
    w = struct();
    for key = {'NX', 'NY', 'NZ'}
      w.(key{1}) = double(h5readatt(path, group.Name, key{1}));
    end
    for C = components()
      w.(C{1}) = h5read(path, [group.Name '/' C{1}]);
    end
    w.probes = zeros(0, 3);
    if any(strcmp(dataset_names(group), 'probes'))
      w.probes = h5read(path, [group.Name '/probes']);
    end
    w.classes = {};
    for k = 1:numel(group.Groups)
      sub = group.Groups(k);
      lists = struct();
      for list = dataset_names(sub)
        lists.(list{1}) = h5read(path, [sub.Name '/' list{1}]);
      end
      [~, cls] = fileparts(sub.Name);
      w.classes{end + 1} = cls;
      w.(cls) = lists;
    end
    ck.worlds{end + 1} = name;
    ck.(name) = finish(w, name, path);
  end
  ck.worlds = order(ck.worlds);
end

function ck = read_with_load(path)
  try
    raw = load('-hdf5', path);
  catch e
    error('tavrel_read_checkpoint: %s cannot be read: %s', path, e.message);
  end
  ck = struct('path', path, 'format_version', NaN, 'program', '', 'case_sha256', '', ...
              'case_file', '', 'step', NaN, 'steps', NaN);
  ck.worlds = {};
  ck.snapshot_frames = [];
  if isfield(raw, 'snapshots') && isstruct(raw.snapshots) && isfield(raw.snapshots, 'frames')
    ck.snapshot_frames = double(raw.snapshots.frames(:));
  end
  names = fieldnames(raw);
  for g = 1:numel(names)
    group = raw.(names{g});
    if ~isstruct(group) || ~all(isfield(group, components()))
      continue;
    end
    w = struct();
    n = size(group.Ex);
    n(end + 1:3) = 1;
    w.NX = n(1);
    w.NY = n(2);
    w.NZ = n(3);
    for C = components()
      w.(C{1}) = group.(C{1});
    end
    w.probes = zeros(0, 3);
    if isfield(group, 'probes')
      w.probes = group.probes;
    end
    w.classes = {};
    for key = fieldnames(group)'
      if isstruct(group.(key{1})) && isfield(group.(key{1}), 'cell')
        w.classes{end + 1} = key{1};
        w.(key{1}) = group.(key{1});
      end
    end
    ck.worlds{end + 1} = names{g};
    ck.(names{g}) = finish(w, names{g}, path);
  end
  if isempty(ck.worlds)
    error('tavrel_read_checkpoint: %s is not a tavrel checkpoint: no group holds Ex .. Hz', path);
  end
  ck.worlds = order(ck.worlds);
end

function w = finish(w, name, path)
  % Shapes checked; positions, the probes' values and the classes' cells worked out.
  w.size = [w.NX, w.NY, w.NZ];
  for C = components()
    got = size(w.(C{1}));
    got(end + 1:3) = 1;
    if ~isequal(got(1:3), w.size)
      error('tavrel_read_checkpoint: %s: %s/%s is %s, not NX NY NZ = %s', path, name, C{1}, ...
            mat2str(got), mat2str(w.size));
    end
    o = yee_offset(C{1});
    w.offset.(C{1}) = o;
    w.positions.(C{1}) = struct('x', (0:w.NX - 1)' + o(1), 'y', (0:w.NY - 1)' + o(2), ...
                                'z', (0:w.NZ - 1)' + o(3));
  end
  w.probes = double(w.probes);
  at = sub2ind([w.NX, w.NY, w.NZ], w.probes(:, 1) + 1, w.probes(:, 2) + 1, w.probes(:, 3) + 1);
  w.probe_values = zeros(size(w.probes, 1), 6);
  names = components();
  for c = 1:6
    w.probe_values(:, c) = w.(names{c})(at);
  end
  for k = 1:numel(w.classes)
    w.(w.classes{k}) = cell_state(w.(w.classes{k}), w, [name '/' w.classes{k}], path);
  end
end

function c = cell_state(lists, w, where, path)
  c = struct();
  cells = double(lists.cell(:));
  n = numel(cells);
  c.cell = cells;
  c.x = mod(cells, w.NX);
  c.y = mod(floor(cells / w.NX), w.NY);
  c.z = floor(cells / (w.NX * w.NY));
  poles = [];
  if isfield(lists, 'poles')
    poles = double(lists.poles(:));
    if numel(poles) ~= n
      error('tavrel_read_checkpoint: %s: %s/poles holds %d values, not one per cell (%d)', ...
            path, where, numel(poles), n);
    end
    c.poles = poles;
    c.pole_start = [0; cumsum(poles)];
    c.pole_values = struct();
  end
  per_pole = {'Jx', 'Jy', 'Jz', 'JxPrev', 'JyPrev', 'JzPrev'};
  for key = fieldnames(lists)'
    v = key{1};
    if any(strcmp(v, {'cell', 'poles', 'plane_first_cell', 'plane_first_pole'}))
      c.(v) = double(lists.(v)(:));
      continue;
    end
    values = double(lists.(v)(:));
    pole_list = isfield(lists, 'poles') && (any(strcmp(v, per_pole)) || ...
                                           (numel(values) == sum(poles) && sum(poles) ~= n));
    if pole_list
      if numel(values) ~= sum(poles)
        error('tavrel_read_checkpoint: %s: %s/%s holds %d values, not %d (one per pole)', ...
              path, where, v, numel(values), sum(poles));
      end
      c.pole_values.(v) = values;
      if n == 0
        c.(v) = cell(0, 1);
      else
        c.(v) = mat2cell(values, poles, 1);
      end
    else
      if numel(values) ~= n
        error('tavrel_read_checkpoint: %s: %s/%s holds %d values, not %d (one per cell)', ...
              path, where, v, numel(values), n);
      end
      c.(v) = values;
    end
  end
end

function names = components()
  names = {'Ex', 'Ey', 'Ez', 'Hx', 'Hy', 'Hz'};
end

function names = order(names)
  % layer, wire, antenna first, as the program writes them; any other after them.
  known = {'layer', 'wire', 'antenna'};
  names = [known(ismember(known, names)), sort(names(~ismember(names, known)))];
end

function o = yee_offset(C)
  offsets = struct('Ex', [0.5 0 0], 'Ey', [0 0.5 0], 'Ez', [0 0 0.5], ...
                   'Hx', [0 0.5 0.5], 'Hy', [0.5 0 0.5], 'Hz', [0.5 0.5 0]);
  o = offsets.(C);
end

function names = attribute_names(info)
  names = {};
  if isfield(info, 'Attributes') && ~isempty(info.Attributes)
    names = {info.Attributes.Name};
  end
end

function names = dataset_names(info)
  names = {};
  if isfield(info, 'Datasets') && ~isempty(info.Datasets)
    names = {info.Datasets.Name};
  end
end

function t = as_text(value)
  % An HDF5 string attribute as MATLAB returns it: char, string or cell.
  if iscell(value)
    value = value{1};
  end
  t = deblank(char(value));
  t = t(t ~= 0);
end
