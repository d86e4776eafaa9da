% Writes MAT-files with Octave into the folder given as the only argument, in every format Octave
% offers: v7, v6, Octave's own binary spelling of v7, v4, text and its HDF5 format.
folder = argv(){1};
scalar = 2.5;
matrix = reshape(1:12, 3, 4);
cube = reshape(int16(1:24), 2, 3, 4);
flags = logical([1 0 1]);
single_row = single([0.5 1.5]);
text = 'PMLCell';
lines = ['abc'; 'def'];
empty = zeros(0, 3);
c = {1, 'two', uint8([3 4]); [], {5}, struct('a', 1)};
s.type = 'DielectricECell';
s.epsr = 4;
s.list = {1, 2};
sa = struct('x', {1, 2, 3});
objectMap2DWire = cell(4, 1, 3);
for j = 1:numel(objectMap2DWire)
  objectMap2DWire{j} = struct('type', 'DielectricECell', 'epsr', j);
end
vars = {'scalar', 'matrix', 'cube', 'flags', 'single_row', 'text', 'lines', 'empty', 'c', 's', 'sa', 'objectMap2DWire'};
save('-v7', fullfile(folder, 'octave_v7.mat'), vars{:});
save('-v6', fullfile(folder, 'octave_v6.mat'), vars{:});
save('-mat7-binary', fullfile(folder, 'octave_mat7_binary.mat'), vars{:});
save('-v4', fullfile(folder, 'octave_v4.mat'), 'scalar', 'matrix');
save('-text', fullfile(folder, 'octave_text.mat'), 'scalar');
save('-hdf5', fullfile(folder, 'octave_hdf5.mat'), 'scalar');
